/*
 * Keeps the export options in one static object and sets them by name: the float setter compares
 * against a single name, the integer setter searches a table pairing names with flag bits.
 */
#include <zorvo/authoring/zorvoFigureExportConfigManager.h>

#include <cstring>

namespace zorvo {

constinit zorvoFigureExportConfigManager zorvoFigureExportConfigManager::instance;

namespace {

struct OptionName {
    const char* name;
    uint32_t bit;
};

// SetOptionInt searches only this table, so a new flag needs a row here too.
constexpr OptionName kOptionNames[] = {
    {"EXPORT_NAMES", zorvoFigureExportConfigManager::OptionExportNames},
    {"TRIANGLE_STRIP", zorvoFigureExportConfigManager::OptionTriangleStrip},
    {"INHERIT_JOINT_NAME", zorvoFigureExportConfigManager::OptionInheritJointName},
    {"CLOP_JOINT", zorvoFigureExportConfigManager::OptionClopJoint},
    {"GEN_MIPMAP", zorvoFigureExportConfigManager::OptionGenMipmap},
    {"KILL_MIPMAP", zorvoFigureExportConfigManager::OptionKillMipmap},
    {"FREEZE_GEOMETORY", zorvoFigureExportConfigManager::OptionFreezeGeometory},
    {"COMPUTE_PERIOD", zorvoFigureExportConfigManager::OptionComputePeriod},
};

} // namespace

zorvoFigureExportConfigManager& zorvoFigureExportConfigManager::Instance() { return instance; }

void zorvoFigureExportConfigManager::SetOptionFloat(const char* name, float value) {
    if (name && std::strcmp(name, "BASE_SCALE") == 0) baseScale = value;
}

void zorvoFigureExportConfigManager::SetOptionInt(const char* name, int32_t value) {
    if (!name) return;
    for (const OptionName& option : kOptionNames) {
        if (std::strcmp(name, option.name) != 0) continue;
        // Clears the bit before setting it, leaving the other flags alone. With flags 0x03,
        // setting TRIANGLE_STRIP to 2 gives 0x01, since the low bit of 2 is 0.
        flags = (flags & ~option.bit) | ((uint32_t(value) & 1u) ? option.bit : 0u);
        return;
    }
}

} // namespace zorvo
