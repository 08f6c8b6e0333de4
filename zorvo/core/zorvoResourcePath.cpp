/*
 * Splits a resource name into path, four-character type and instance, and joins them again into
 * registry names, file paths and folders. Both constructors go through Set, which fills the fields
 * that the formatting calls read. Those calls share the one `result` buffer, so a returned text
 * lasts only until the next such call or Set. CheckResourceName runs the same parser and looks
 * whether the name changed the type or instance asked for.
 */
#include <zorvo/core/zorvoResourcePath.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include <zorvo/core/zorvoLog.h>
#include <zorvo/core/zorvoResource.h>

namespace zorvo {
namespace {

// atoi's rules without its undefined overflow: leading blanks, a sign, digits; none give 0.
uint32_t ParseInstance(std::string_view digits) {
    const std::string text(digits);
    // On overflow strtoll returns its own limit, which the clamp then narrows: "4294967296" gives
    // 2147483647. "-1" gives 0xFFFFFFFF, which ResourceName prints as -1 again.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    const long long clamped =
        value < std::numeric_limits<int32_t>::min()   ? std::numeric_limits<int32_t>::min()
        : value > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                      : value;
    return static_cast<uint32_t>(static_cast<int32_t>(clamped));
}

} // namespace

zorvoResourcePath::zorvoResourcePath(const zorvoResource* resource) {
    Set(resource ? resource->ResourceName() : nullptr, resource ? resource->ResourceType() : 0,
        resource ? static_cast<uint32_t>(resource->InstanceID()) : 0);
    // A clone shares its original's name, which may end in ";1" (asked for as "hero;1"): its
    // key keeps the clone's own instance, or every clone would take the original's key.
    if (resource && !resource->IsOriginal())
        instance = static_cast<uint32_t>(resource->InstanceID());
}

zorvoResourcePath::zorvoResourcePath(const char* name, uint32_t type_, uint32_t instance_) {
    Set(name, type_, instance_);
}

void zorvoResourcePath::Set(const char* name, uint32_t type_, uint32_t instance_) {
    const char* given = name ? name : "";
    std::string_view text(given);
    type = type_;
    instance = instance_;
    result[0] = '\0';

    // The suffix is cut first so that a dot behind the semicolon is not taken for the extension.
    // "hero;" sets instance 0, whatever was passed in.
    const std::size_t semicolon = text.find(';');
    if (semicolon != std::string_view::npos) {
        instance = ParseInstance(text.substr(semicolon + 1));
        text = text.substr(0, semicolon);
    }
    const std::size_t dot = text.rfind('.');
    const std::size_t slash = text.rfind('/');
    // A dot inside a folder name does not count: "a.b/hero" keeps the type passed in.
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        const std::string_view ext = text.substr(dot + 1, 4);
        uint32_t code = 0;
        // The first character lands in the lowest byte, so "abc" becomes 0x00636261; ResourceName
        // reads these bytes back in memory order.
        for (std::size_t i = 0; i < ext.size(); ++i)
            code |= static_cast<uint32_t>(static_cast<unsigned char>(ext[i])) << (8 * i);
        type = code;
        text = text.substr(0, dot);
    }
    valid = text.size() <= static_cast<std::size_t>(kMaxPath);
    if (valid) {
        std::memcpy(path, text.data(), text.size());
        path[text.size()] = '\0';
    } else {
        path[0] = '\0';
        zorvo_printf("Resource name is too long.\n(%.200s...)\n", given);
    }
    if (type == TypeUnspecified) zorvo_printf("Resource type is not specified.\n(%s)", given);
}

const char* zorvoResourcePath::Finish(int written) {
    // snprintf returns the length the whole text needs, so a larger value means it was cut. A cut
    // name could stand for another resource, so the text is emptied.
    if (!valid || written < 0 || written > kMaxPath) result[0] = '\0';
    return result;
}

const char* zorvoResourcePath::ResourceName() {
    const char* typeChars = reinterpret_cast<const char*>(&type);
    const int written = instance != 0
                            ? std::snprintf(result, sizeof result, "%s.%.4s;%d", path, typeChars,
                                            static_cast<int32_t>(instance))
                            : std::snprintf(result, sizeof result, "%s.%.4s", path, typeChars);
    return Finish(written);
}

const char* zorvoResourcePath::FilePath(bool withType) {
    const char* typeChars = reinterpret_cast<const char*>(&type);
    const int written = withType ? std::snprintf(result, sizeof result, "%s.%.4s", path, typeChars)
                                 : std::snprintf(result, sizeof result, "%s", path);
    return Finish(written);
}

const char* zorvoResourcePath::Directory() {
    if (!valid || !GetPartOfFilePath(path, PathFolder, result)) result[0] = '\0';
    return result;
}

ResourceNameFault CheckResourceName(const char* name, uint32_t type) {
    if (!name) return ResourceNameFault::NoName;
    if (std::strlen(name) > static_cast<std::size_t>(kMaxPath)) return ResourceNameFault::TooLong;
    // Instance 1 is the probe: "hero" and "hero;1" keep it, "hero;2" and "hero;" do not.
    zorvoResourcePath path(name, type, 1);
    if (path.ResourceType() != type || path.InstanceID() != 1)
        return ResourceNameFault::OtherTypeOrInstance;
    // A path of 258 characters gets this far, but "." with four type characters and ";1" makes
    // 265, so the key comes out empty.
    if (!*path.ResourceName()) return ResourceNameFault::NoRegistryKey;
    return ResourceNameFault::NameSound;
}

} // namespace zorvo
