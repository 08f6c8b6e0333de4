#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <zorvo/authoring/detail/zorvoMemostream.h>

namespace zorvo {

// A field to be filled with (target label - base label), or (target label - the field's own
// offset) when selfRelative is set.
struct LabelPatch {
    int32_t width = 0; // 0: 16-bit, 1: 32-bit, any other value: writes nothing
    std::string target;
    std::string base;
    int32_t patchOffset = 0; // offset of the patched field in the stream
    bool selfRelative = false;
};

// Writer over a zorvoMemostream with named labels and 16- or 32-bit patches, so that a header
// can hold sizes and offsets of sections written after it. Data goes through the stream's Write.
// Labels and patch fields are measured from the stream's high-water mark. Ending the writer does
// not resolve: callers run ResolvePatches first.
class zorvoMemoryWriter {
public:
    explicit zorvoMemoryWriter(zorvoMemostream* stream);
    ~zorvoMemoryWriter();
    zorvoMemoryWriter(const zorvoMemoryWriter&) = delete;
    zorvoMemoryWriter& operator=(const zorvoMemoryWriter&) = delete;

    zorvoMemostream* Stream() const { return stream; }

    // Defines or redefines `name` at the high-water mark rounded up to `alignment` (a power of
    // two); nothing is written.
    void Label(const std::string& name, uint32_t alignment = 1);
    // Records a patch for the field the next write puts at the stream's end; an empty base makes
    // it self-relative.
    void AddPatch(int32_t width, const std::string& target, const std::string& base);
    void WritePatch16(const std::string& target, const std::string& base);
    void WritePatch32(const std::string& target, const std::string& base);
    // Pads with zero bytes until the stream's size is a multiple of `alignment`. Expects the
    // write position at the end of the stream.
    void Align(uint32_t alignment);
    // Writes every pending patch whose labels are defined (others keep their zero placeholder),
    // empties the list and puts the write position back at the end of the stream. A value that
    // does not fit its field (16-bit: outside [-32768, 65535]; 32-bit: outside int32) is written
    // wrapped and marks the writer failed.
    void ResolvePatches();

    // Offset of a defined label, or -1.
    int64_t LabelOffset(const std::string& name) const;
    // A growth of the stream failed, or a patch did not fit its field.
    bool Failed() const { return failed || patchOverflow || (stream && stream->failed); }
    // A resolved value did not fit its 16- or 32-bit field.
    bool PatchOverflow() const { return patchOverflow; }

    bool ownsStream = false; // when set, the writer frees the stream when it ends

private:
    zorvoMemostream* stream;
    std::vector<LabelPatch> patches;
    std::map<std::string, int32_t> labels;
    bool failed = false;
    bool patchOverflow = false;
};

} // namespace zorvo
