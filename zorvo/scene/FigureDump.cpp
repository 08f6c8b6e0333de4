/*
 * Writes a readable text listing of a built figure: its header, skeleton, animation headers,
 * meshes, inverse bind poses and materials. Dump resolves the path, opens the file and passes it
 * to Write, which calls one writer per section in a fixed order. Most sections come from the
 * shared file image, whose address fields were relocated to memory addresses; the writers follow
 * those addresses to reach data and subtract the image base to print file offsets. Materials come
 * from the figure's own records instead. Records are copied out before use because they may lie at
 * any alignment.
 */
#include <zorvo/scene/detail/FigureDump.h>

#include <cstring>
#include <string>
#include <vector>

#include <zorvo/core/zorvoFios.h>
#include <zorvo/core/zorvoLog.h>
#include <zorvo/core/PathUtil.h>
#include <zorvo/render/detail/VertexComponentType.h>
#include <zorvo/scene/anim/AnimationSet.h>
#include <zorvo/scene/FigureRecords.h>
#include <zorvo/scene/zorvoFigure.h>

namespace zorvo {

namespace {

// Carries its own line end, so it can follow any text that has ended its line.
constexpr char kDash[] = "----------------------\n";
constexpr uint32_t kSamplerType = 0;
// These have to be compile-time constants because WriteVertex uses them as case labels.
constexpr uint16_t kTypeUnsignedByte = VertexComponentType::UnsignedByte;
constexpr uint16_t kTypeShort = VertexComponentType::Short;
constexpr uint16_t kTypeFloat = VertexComponentType::Float;
// Values per output line for the index and bone palette lists.
constexpr uint32_t kPerLine = 12;

// The title must end in a line end of its own, or the closing dashes would land on the title's
// line.
void Heading(FILE* out, const char* title) {
    std::fputs(kDash, out);
    std::fputs(title, out);
    std::fputs(kDash, out);
}

// A 32-bit field as "%d" prints it.
int D(uint32_t value) { return static_cast<int32_t>(value); }

// The file offset of a relocated section address; 0 for an absent section.
unsigned long long Offset(uint64_t address, const uint8_t* base) {
    // An absent section has to be caught before the subtraction, which would wrap to a huge
    // number. With a base of 0x1000, address 0x1058 gives 0x58 and address 0 gives 0.
    if (address == 0) return 0;
    return static_cast<unsigned long long>(address - reinterpret_cast<uint64_t>(base));
}

// The field must already be relocated; a raw file offset would give a wild pointer. A field of 0
// becomes a null pointer, which several callers test to detect an absent section.
const uint8_t* Address(uint64_t field) { return reinterpret_cast<const uint8_t*>(field); }

// Returns a copy, so the caller may read the fields whatever the alignment of the mesh table. The
// index is not checked here; callers loop below numMeshes.
FigureMesh MeshAt(const FigureHeader& file, uint32_t index) {
    return LoadRecord<FigureMesh>(Address(file.meshes) + sizeof(FigureMesh) * size_t(index));
}

// One vertex: a parenthesised group per attribute. Components of other types, and components
// that would lie outside the vertex (attributes the loader never binds are not range-checked),
// print nothing.
void WriteVertex(FILE* out, const uint8_t* vertex, uint16_t stride,
                 const VertexAttribute* attributes, uint16_t numAttributes) {
    for (uint16_t a = 0; a < numAttributes; ++a) {
        const VertexAttribute& va = attributes[a];
        // Only these three types are printed.
        const bool printed =
            va.type == kTypeUnsignedByte || va.type == kTypeShort || va.type == kTypeFloat;
        // A width of 0 stops the component loop before it starts, so an attribute of another type
        // still prints an empty pair of brackets and the groups stay in step with the attribute
        // list.
        const uint32_t width = printed ? VertexComponentBytes(va.type) : 0;
        std::fputc('(', out);
        for (uint32_t c = 0; width != 0 && c < va.size; ++c) {
            // Computed in 64 bits so the range test below cannot wrap. With a stride of 20, three
            // floats at offset 12 start at 12, 16 and 20: the first two end at 16 and 20 and are
            // printed, the third would end at 24 and ends the loop.
            const uint64_t at = uint64_t(va.offset) + uint64_t(c) * width;
            if (at + width > stride) break;
            const uint8_t* p = vertex + at;
            switch (va.type) {
            case kTypeUnsignedByte: std::fprintf(out, "%d ", int(*p)); break;
            case kTypeShort: std::fprintf(out, "%d ", int(LoadUnaligned<int16_t>(p))); break;
            // Only floats get here, since the other two printed types have their own case and the
            // remaining types have width 0.
            default: std::fprintf(out, "%f ", double(LoadUnaligned<float>(p))); break;
            }
        }
        std::fputc(')', out);
    }
    std::fputc('\n', out);
}

} // namespace

// Failures are logged and not reported to the caller. A figure that is not built returns silently,
// before any file is created.
void FigureDump::Dump(zorvoFigure& figure, const char* path) {
    if (!figure.Built()) return;
    std::string full;
    if (!ResolveOutputPath(path, "", full)) {
        // The printed path is cut at 200 characters because excessive length is one of the reasons
        // for a refusal.
        zorvo_printf("Dump: path refused (empty, \"..\" or too long): %.200s\n", path ? path : "");
        return;
    }
    FILE* out = zorvoFios::OpenResolved(full.c_str(), true, true);
    if (!out) {
        zorvo_printf("Dump: cannot create %s\n", full.c_str());
        return;
    }
    Write(figure, out);
    // The error flag has to be read before fclose, after which the stream may no longer be used.
    // In the test below fclose comes first, so the file is closed even when an earlier write
    // failed, and an error while flushing the last buffer is noticed too.
    const bool failed = std::ferror(out) != 0;
    if (std::fclose(out) != 0 || failed) zorvo_printf("Dump: cannot write %s\n", full.c_str());
}

void FigureDump::Write(zorvoFigure& figure, FILE* out) {
    // Without an image nothing is written, and the file that Dump opened stays empty.
    if (!figure.image || !figure.fileImage) return;
    // The shared image's own header: its sections are relocated in place, for the original and
    // its clones alike (a clone's header copy points at its own light and camera copies).
    const uint8_t* base = figure.fileImage->block;
    // Refers straight into the image block, so the figure must hold on to that image until the
    // last section is written.
    const FigureHeader& file = *reinterpret_cast<const FigureHeader*>(base);
    WriteHeader(figure, out);
    WriteSkeleton(file, out);
    WriteAnimations(file, base, out);
    WriteMeshRecords(file, base, out);
    WriteMeshData(file, out);
    WriteInbindPoses(file, out);
    WriteMaterials(figure, out);
    Heading(out, "textureName\n");
    Heading(out, "EnvironmentSource\n");
    Heading(out, "cameras\n");
}

void FigureDump::WriteHeader(zorvoFigure& figure, FILE* out) {
    const uint8_t* base = figure.fileImage->block;
    // Taken from the shared block rather than from the figure's header copy, so that subtracting
    // base gives true file offsets.
    const FigureHeader h = LoadRecord<FigureHeader>(base);
    Heading(out, "FigureHeader (88bytes)\n");
    // The 16-bit fields widen to int by themselves, while 32-bit fields go through D to match %d;
    // a ver of 0xFFFFFFFF would print as -1.
    std::fprintf(out,
                 "%d\tuint32_t ver\n%d\tuint16_t numMeshes\n%d\tuint16_t numMaterials\n"
                 "%d\tuint16_t numEnvironmentSources\n%d\tuint16_t numCameras\n"
                 "%d\tuint16_t numInbindPoses\n%d\tuint16_t numParticles\n%d\tuint16_t nameSize\n"
                 "%d\tuint16_t numAnimes\n%d\tuint16_t numTextures\n%d\tuint16_t flags\n",
                 D(h.ver), h.numMeshes, h.numMaterials, h.numEnvironmentSources, h.numCameras,
                 h.numInbindPoses, h.numParticles, h.nameSize, h.numAnimes, h.numTextures, h.flags);
    // The header's material address names this figure's copy of the records: the file offset
    // was kept at load.
    std::fprintf(out,
                 "0x%llx\talign64(void*, skeleton)\n0x%llx\talign64(void**, animations)\n"
                 "0x%llx\talign64(FigureMesh*, meshes)\n0x%llx\talign64(float*, inbindPoses)\n"
                 "0x%llx\talign64(FigureMaterial*, mates)\n0x%llx\talign64(char*, names)\n"
                 "0x%llx\talign64(EnvironmentSource*, envsrc)\n"
                 "0x%llx\talign64(FigureCamera*, cameras)\n0x%llx\talign64(void*, dummy)\n",
                 Offset(h.skeleton, base), Offset(h.animations, base), Offset(h.meshes, base),
                 Offset(h.inbindPoses, base),
                 static_cast<unsigned long long>(figure.materialsOffset), Offset(h.names, base),
                 Offset(h.envsrc, base), Offset(h.cameras, base), 0ull);
}

void FigureDump::WriteSkeleton(const FigureHeader& file, FILE* out) {
    Heading(out, "Skeleton\n");
    // The heading is written before this test, so the section order in the listing stays the same
    // for a figure without a skeleton.
    if (file.skeleton == 0) return;
    const AnimSkeleton s = LoadRecord<AnimSkeleton>(Address(file.skeleton));
    std::fprintf(out,
                 "%d\tuint32_t tag\n%d\tuint32_t sizeTotal\n%d\tuint32_t sizeCustomData\n"
                 "%d\tuint32_t sizeNameHashes\n%d\tuint16_t numJoints\n"
                 "%d\tuint16_t numUserChannels\n%d\tuint16_t numSimdHierarchyQuads\n"
                 "%d\tuint32_t offsetBasePose\n%d\tuint32_t offsetParentIndicesArray\n"
                 "%d\tuint32_t offsetJointNameHashArray\n"
                 "%d\tuint32_t offsetUserChannelNameHashArray\n"
                 "%d\tuint32_t offsetUserChannelNodeNameHashArray\n"
                 "%d\tuint32_t offsetUserChannelFlagsArray\n%d\tuint32_t offsetCustomData\n",
                 D(s.tag), D(s.sizeTotal), D(s.sizeCustomData), D(s.sizeNameHashes), s.numJoints,
                 s.numUserChannels, s.numSimdHierarchyQuads, D(s.offsetBasePose),
                 D(s.offsetParentIndicesArray), D(s.offsetJointNameHashArray),
                 D(s.offsetUserChannelNameHashArray), D(s.offsetUserChannelNodeNameHashArray),
                 D(s.offsetUserChannelFlagsArray), D(s.offsetCustomData));
}

void FigureDump::WriteAnimations(const FigureHeader& file, const uint8_t* base, FILE* out) {
    Heading(out, "Animation\n");
    const uint8_t* table = Address(file.animations);
    // A missing table overrides numAnimes, so neither loop reads through a null pointer.
    const uint32_t count = table ? file.numAnimes : 0;
    // The first pass lists the offset of each table entry, with 0 for an absent one; the second
    // prints the headers. With three entries and the middle one absent, three offsets are followed
    // by two header blocks, so blocks must be matched through the offset list and not by counting.
    for (uint32_t k = 0; k < count; ++k)
        std::fprintf(out, "%llx\n", Offset(LoadUnaligned<uint64_t>(table + 8 * size_t(k)), base));
    for (uint32_t k = 0; k < count; ++k) {
        const uint8_t* blob = Address(LoadUnaligned<uint64_t>(table + 8 * size_t(k)));
        if (!blob) continue; // absent entry
        // ReadHeader yields a copy of the header, so the blob itself is not accessed through a
        // struct pointer.
        const AnimationSet a = AnimationSet::ReadHeader(blob);
        std::fprintf(out,
                     "%d\tuint32_t tag\n%f\tfloat duration\n%f\tfloat sampleFrequency\n"
                     "%d\tuint16_t sizeHeader\n%d\tuint16_t numJoints\n%d\tuint16_t numFrames\n"
                     "%d\tuint16_t numFrameSets\n%d\tuint16_t evalBufferSizeRequired\n"
                     "%d\tuint16_t numConstRChannels\n%d\tuint16_t numConstTChannels\n"
                     "%d\tuint16_t numConstSChannels\n%d\tuint16_t numConstUserChannels\n"
                     "%d\tuint16_t numAnimRChannels\n%d\tuint16_t numAnimTChannels\n"
                     "%d\tuint16_t numAnimSChannels\n%d\tuint16_t numAnimUserChannels\n",
                     D(a.tag), double(a.duration), double(a.sampleFrequency), a.sizeHeader,
                     a.numJoints, a.numFrames, a.numFrameSets, a.evalBufferSizeRequired,
                     a.numConstRChannels, a.numConstTChannels, a.numConstSChannels,
                     a.numConstUserChannels, a.numAnimRChannels, a.numAnimTChannels,
                     a.numAnimSChannels, a.numAnimUserChannels);
        // Continues the same header. The address field eaUserJointWeightArray is cut to its low 32
        // bits to fit %d.
        std::fprintf(out,
                     "%d\tuint16_t flags\n%d\tuint32_t sizeJointsWeightArray\n"
                     "%d\tuint32_t offsetJointsWeightArray\n%d\tuint32_t offsetFrameSetDmaArray\n"
                     "%d\tuint32_t offsetFrameSetInfoArray\n%d\tuint32_t offsetConstRData\n"
                     "%d\tuint32_t offsetConstTData\n%d\tuint32_t offsetConstSData\n"
                     "%d\tuint32_t offsetConstUserData\n%d\tuint32_t offsetPackingSpecs\n"
                     "%d\tuint32_t offsetCustomData\n%d\tuintptr_t eaUserJointWeightArray\n"
                     "%d\tuint32_t sizeCustomData\n%d\tuint32_t nameHash\n",
                     a.flags, D(a.sizeJointsWeightArray), D(a.offsetJointsWeightArray),
                     D(a.offsetFrameSetDmaArray), D(a.offsetFrameSetInfoArray),
                     D(a.offsetConstRData), D(a.offsetConstTData), D(a.offsetConstSData),
                     D(a.offsetConstUserData), D(a.offsetPackingSpecs), D(a.offsetCustomData),
                     D(static_cast<uint32_t>(a.eaUserJointWeightArray)), D(a.sizeCustomData),
                     D(a.nameHash));
    }
}

// Prints the fixed-size records of all meshes ahead of the bulk data that WriteMeshData adds, so
// counts and offsets can be compared without scrolling past vertices.
void FigureDump::WriteMeshRecords(const FigureHeader& file, const uint8_t* base, FILE* out) {
    Heading(out, "Mesh\n");
    for (uint32_t i = 0; i < file.numMeshes; ++i) {
        const FigureMesh m = MeshAt(file, i);
        std::fprintf(out, "mesh%0d\n", D(i));
        std::fputs(kDash, out);
        // Offsets in this section are hexadecimal without a 0x prefix, unlike those of the file
        // header; the counts that follow are decimal.
        std::fprintf(out,
                     "%llx\talign64(void*, vertices)\n%llx\talign64(uint16_t*, indices)\n"
                     "%llx\talign64(uint32_t*, bonePaletteIndeces)\n"
                     "%llx\talign64(VertexAttribute*, vertexAttributes)\n",
                     Offset(m.vertices, base), Offset(m.indices, base),
                     Offset(m.bonePaletteIndeces, base), Offset(m.vertexAttributes, base));
        std::fprintf(out,
                     "%d\tuint32_t nameHash\n%d\tuint32_t numVerticies\n%d\tuint32_t numIndices\n"
                     "%d\tuint32_t material\n%d\tuint16_t numSkinTransforms\n"
                     "%d\tuint16_t vertexFormatSize\n%d\tuint16_t numVertexAttributes\n"
                     "%d\tuint8_t numWeightsPerVertex\n%d\tuint8_t flags\n",
                     D(m.nameHash), D(m.numVerticies), D(m.numIndices), D(m.material),
                     m.numSkinTransforms, m.vertexFormatSize, m.numVertexAttributes,
                     m.numWeightsPerVertex, m.flags);
    }
}

// Second pass over the meshes, following the addresses whose offsets WriteMeshRecords printed. It
// needs no image base because the addresses are read through and not printed. A list with a count
// of 0 prints its heading and no values.
void FigureDump::WriteMeshData(const FigureHeader& file, FILE* out) {
    for (uint32_t i = 0; i < file.numMeshes; ++i) {
        const FigureMesh m = MeshAt(file, i);
        std::fprintf(out, "mesh%0d\n", D(i));
        std::fputs(kDash, out);
        std::fputs("vertexAttributes\n", out);
        std::fputs(kDash, out);
        // Copied out: the records may lie at any alignment.
        std::vector<VertexAttribute> va(m.numVertexAttributes);
        const uint8_t* records = Address(m.vertexAttributes);
        for (uint16_t a = 0; a < m.numVertexAttributes; ++a)
            va[a] = LoadRecord<VertexAttribute>(records + sizeof(VertexAttribute) * a);
        // The attribute order here is also the order of the bracketed groups in each vertex line
        // below, so this list is the key to reading them.
        for (uint16_t a = 0; a < m.numVertexAttributes; ++a) {
            std::fprintf(out, "%d,%d,%d,%d,%d(id, normalize, size, type, offset)\n", va[a].id,
                         va[a].normalize, va[a].size, va[a].type, va[a].offset);
        }

        Heading(out, "vertices\n");
        const uint8_t* vertices = Address(m.vertices);
        for (uint32_t v = 0; v < m.numVerticies; ++v) {
            // The product is formed in size_t because 32 bits can be too few: vertex 70000 at a
            // stride of 65535 starts at byte 4,587,450,000.
            WriteVertex(out, vertices + size_t(v) * m.vertexFormatSize, m.vertexFormatSize,
                        va.data(), m.numVertexAttributes);
        }

        Heading(out, "indices\n");
        const uint8_t* indices = Address(m.indices);
        // The record stores no index width. It follows from the vertex count and holds for the
        // mesh's whole index list, so it is worked out once before the loop.
        const bool wide = FigureMesh::IndexWidth(m.numVerticies) == 4;
        for (uint32_t k = 0; k < m.numIndices; ++k) {
            const uint32_t index = wide ? LoadUnaligned<uint32_t>(indices + 4 * size_t(k))
                                        : LoadUnaligned<uint16_t>(indices + 2 * size_t(k));
            std::fprintf(out, "%d ", D(index));
            // Breaks the line after twelve values, when k is 11, 23 and so on. Thirty indices give
            // two full lines and a third with six.
            if (k % kPerLine == kPerLine - 1) std::fputc('\n', out);
        }
        // Ends a partly filled last line. When the count is a multiple of twelve this leaves an
        // empty line instead.
        std::fputc('\n', out);

        Heading(out, "bonePaletteIndeces\n");
        const uint8_t* palette = Address(m.bonePaletteIndeces);
        // Palette entries are read as 32 bits wide whatever the index width of the mesh.
        for (uint32_t k = 0; k < m.numSkinTransforms; ++k) {
            std::fprintf(out, "%d ", D(LoadUnaligned<uint32_t>(palette + 4 * size_t(k))));
            if (k % kPerLine == kPerLine - 1) std::fputc('\n', out);
        }
    }
}

void FigureDump::WriteInbindPoses(const FigureHeader& file, FILE* out) {
    Heading(out, "inbindPose\n");
    const uint8_t* poses = Address(file.inbindPoses);
    // As with the animation table, a missing section counts as zero poses.
    const uint32_t count = poses ? file.numInbindPoses : 0;
    for (uint32_t p = 0; p < count; ++p) {
        float f[12];
        // Poses are packed one after another, twelve floats or 48 bytes each, so pose 2 starts at
        // byte 96. Copying them out avoids any need for alignment, and they print as three rows of
        // four.
        std::memcpy(f, poses + sizeof f * size_t(p), sizeof f);
        std::fprintf(out, "%f,%f,%f,%f\n%f,%f,%f,%f\n%f,%f,%f,%f\n", double(f[0]), double(f[1]),
                     double(f[2]), double(f[3]), double(f[4]), double(f[5]), double(f[6]),
                     double(f[7]), double(f[8]), double(f[9]), double(f[10]), double(f[11]));
        std::fputs(kDash, out);
    }
}

void FigureDump::WriteMaterials(zorvoFigure& figure, FILE* out) {
    Heading(out, "Material\n");
    // Reads the figure's own material table, so a clone lists its own records and not those of the
    // shared image. Without a table the section is only a heading.
    const uint32_t count = figure.materials ? figure.image->numMaterials : 0;
    for (uint32_t m = 0; m < count; ++m) {
        const FigureMaterial& mat = *figure.materials[m];
        // The eight words are padded to eight digits each, which keeps leading zeros and makes the
        // name a fixed run of 64 hexadecimal digits.
        std::fprintf(out,
                     "%08x%08x%08x%08x%08x%08x%08x%08x\t uint32_t shaderName[8]\n"
                     "%d\tuint32_t nameHash\n%d\tuint8_t numParams\n%d\tuint8_t numStates\n"
                     "%d\tuint8_t flags\n%d\tuint8_t passFilter\n",
                     mat.shaderName[0], mat.shaderName[1], mat.shaderName[2], mat.shaderName[3],
                     mat.shaderName[4], mat.shaderName[5], mat.shaderName[6], mat.shaderName[7],
                     D(mat.nameHash), mat.numParams, mat.numStates, mat.flags, mat.passFilter);
        const FigureMaterialParam* params = figure.MaterialRecords(m);
        // Parameters and states form one run of records, so the scan has to cover the sum of both
        // counts: 5 parameters and 3 states make 8 records.
        const uint32_t records = uint32_t(mat.numParams) + mat.numStates;
        for (uint32_t k = 0; k < records; ++k) {
            // Records of other types are passed over without a line; only samplers are listed.
            if (params[k].type != kSamplerType) continue;
            uint32_t nameIndex = 0;
            // A sampler record keeps its texture name index in the four bytes at offset 8 of
            // value. They are copied because value is not read as an integer array here.
            std::memcpy(&nameIndex, params[k].value + 8, sizeof nameIndex);
            const char* name = figure.GetTextureNameNoWait(nameIndex);
            // Passing a null pointer to %s is undefined, so an index without a name prints a fixed
            // text.
            std::fprintf(out, "sampler : %s\n", name ? name : "(null)");
        }
    }
}

} // namespace zorvo
