/*
 * Lets a stream hold offsets to data whose position is not known yet. Label records positions by
 * name, the WritePatch methods write zero placeholders and queue what belongs there, and
 * ResolvePatches stores target minus base in them. It must therefore run after the labels and
 * placeholders are in place.
 */
#include <zorvo/authoring/detail/zorvoMemoryWriter.h>

#include <cassert>
#include <cstring>

namespace zorvo {

namespace {

// Size of the stream rounded up to a power-of-two alignment, or -1 past int32.
int64_t AlignedSize(const zorvoMemostream& stream, uint32_t alignment) {
    const uint64_t a = alignment ? alignment : 1;
    // Worked in 64 bits so that a sum past 32 bits reaches the range check intact. Size 13 with
    // alignment 16 gives (13 + 15) & ~15 = 16.
    const uint64_t aligned = (uint64_t(stream.highWater) + a - 1) & ~(a - 1);
    return aligned > 0x7FFFFFFFu ? -1 : int64_t(aligned);
}

} // namespace

zorvoMemoryWriter::zorvoMemoryWriter(zorvoMemostream* s) : stream(s) {}

zorvoMemoryWriter::~zorvoMemoryWriter() {
    if (ownsStream) delete stream;
}

void zorvoMemoryWriter::Label(const std::string& name, uint32_t alignment) {
    const int64_t offset = AlignedSize(*stream, alignment);
    if (offset < 0) {
        failed = true;
        return;
    }
    // Records the rounded-up offset but writes no padding, so on an unaligned stream the data
    // meets the label only after a matching Align. Repeating a name moves its label.
    labels[name] = int32_t(offset);
}

void zorvoMemoryWriter::AddPatch(int32_t width, const std::string& target,
                                 const std::string& base) {
    LabelPatch patch;
    patch.width = width;
    patch.target = target;
    patch.base = base;
    // Taken before the placeholder is written, so AddPatch has to come before the stream write.
    patch.patchOffset = int32_t(stream->highWater);
    patch.selfRelative = base.empty();
    patches.push_back(std::move(patch));
}

void zorvoMemoryWriter::WritePatch16(const std::string& target, const std::string& base) {
    AddPatch(0, target, base);
    const uint16_t zero = 0;
    stream->Write(&zero, sizeof zero);
}

void zorvoMemoryWriter::WritePatch32(const std::string& target, const std::string& base) {
    AddPatch(1, target, base);
    const uint32_t zero = 0;
    stream->Write(&zero, sizeof zero);
}

void zorvoMemoryWriter::Align(uint32_t alignment) {
    assert(stream->current == stream->highWater);
    if (stream->current != stream->highWater) {
        failed = true;
        return;
    }
    const int64_t target = AlignedSize(*stream, alignment);
    if (target < 0) {
        failed = true;
        return;
    }
    if (size_t(target) > stream->highWater)
        stream->Write(nullptr, size_t(target) - stream->highWater);
}

void zorvoMemoryWriter::ResolvePatches() {
    const size_t size = stream->highWater;
    for (const LabelPatch& patch : patches) {
        const auto target = labels.find(patch.target);
        if (target == labels.end()) continue;
        int64_t base = patch.patchOffset;
        if (!patch.selfRelative) {
            const auto named = labels.find(patch.base);
            if (named == labels.end()) continue;
            base = named->second;
        }
        // With the target at 64, a self-relative patch at 20 stores 44; a base label at 16 makes
        // it 48.
        const int64_t value = int64_t(target->second) - base;
        const size_t bytes = patch.width == 0 ? 2 : patch.width == 1 ? 4 : 0;
        if (bytes == 0) continue;
        if (patch.patchOffset < 0 || size_t(patch.patchOffset) + bytes > size) {
            failed = true; // the placeholder was never written
            continue;
        }
        if (bytes == 2) {
            // The range covers signed and unsigned readings of the field. Outside it the low 16
            // bits are still stored: 65540 leaves 4.
            if (value < -32768 || value > 65535) patchOverflow = true;
            const uint16_t field = uint16_t(uint64_t(value));
            std::memcpy(stream->start + patch.patchOffset, &field, 2);
        } else {
            if (value < INT32_MIN || value > INT32_MAX) patchOverflow = true;
            const uint32_t field = uint32_t(uint64_t(value));
            std::memcpy(stream->start + patch.patchOffset, &field, 4);
        }
    }
    // The labels stay, so patches queued later can still refer to them.
    patches.clear();
    stream->current = size;
}

int64_t zorvoMemoryWriter::LabelOffset(const std::string& name) const {
    const auto it = labels.find(name);
    return it == labels.end() ? -1 : it->second;
}

} // namespace zorvo
