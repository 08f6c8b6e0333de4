#pragma once

#include <cstdint>

#include <zorvo/Export.h>

namespace zorvo {

// Options of a figure export: one scale factor and eight on/off flags, set by name. There is one
// instance per process, constant-initialised (nothing constructs it at run time) and not locked:
// the host sets the options from its own thread before exporting. The library reads only
// ExportNames (the figure writer's names block); the others are kept for the host.
class ZORVO_API zorvoFigureExportConfigManager {
public:
    // Flag bits, in the order the names are matched.
    enum Option : uint32_t {
        OptionExportNames = 1u << 0,      // "EXPORT_NAMES"
        OptionTriangleStrip = 1u << 1,    // "TRIANGLE_STRIP"
        OptionInheritJointName = 1u << 2, // "INHERIT_JOINT_NAME"
        OptionClopJoint = 1u << 3,        // "CLOP_JOINT"
        OptionGenMipmap = 1u << 4,        // "GEN_MIPMAP" (no accessor)
        OptionKillMipmap = 1u << 5,       // "KILL_MIPMAP" (no accessor)
        OptionFreezeGeometory = 1u << 6,  // "FREEZE_GEOMETORY"
        OptionComputePeriod = 1u << 7,    // "COMPUTE_PERIOD"
    };

    static zorvoFigureExportConfigManager& Instance();

    // "BASE_SCALE" sets the base scale; any other name is ignored.
    void SetOptionFloat(const char* name, float value);
    // Sets the named flag to the lowest bit of `value`; an unknown name is ignored. Names are
    // matched exactly (byte-wise, case-sensitive).
    void SetOptionInt(const char* name, int32_t value);

    float BaseScale() const { return baseScale; }
    bool ExportNames() const { return (flags & OptionExportNames) != 0; }
    bool TriangleStrip() const { return (flags & OptionTriangleStrip) != 0; }
    bool InheritJointName() const { return (flags & OptionInheritJointName) != 0; }
    bool ClopJoint() const { return (flags & OptionClopJoint) != 0; }
    bool FreezeGeometory() const { return (flags & OptionFreezeGeometory) != 0; }
    bool ComputePeriod() const { return (flags & OptionComputePeriod) != 0; }

    // All eight flags, bit i for option i (bits 4 and 5 have no accessor of their own).
    uint32_t Flags() const { return flags; }

    zorvoFigureExportConfigManager& operator=(const zorvoFigureExportConfigManager&) = default;
    zorvoFigureExportConfigManager& operator=(zorvoFigureExportConfigManager&&) = default;

private:
    constexpr zorvoFigureExportConfigManager() = default;
    zorvoFigureExportConfigManager(const zorvoFigureExportConfigManager&) = default;

    static zorvoFigureExportConfigManager instance;

    float baseScale = 1.0f;
    uint32_t flags = 0;
};

} // namespace zorvo
