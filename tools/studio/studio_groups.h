// The groups the studio's page shows the variables in. A variable's group is a column of
// its row in param_variables.def; the groups themselves, in the page's order, are here.
#pragma once

#include <string_view>

// The groups as the rows of param_variables.def name them, and their names on the page.
#define SMARTPA_STUDIO_GROUPS(GROUP)                       \
    GROUP(kEqualiser, "Equaliser")                         \
    GROUP(kMbdrc, "MBDRC")                                 \
    GROUP(kSbdrc, "SBDRC")                                 \
    GROUP(kPowerLimiter, "Power limiter")                  \
    GROUP(kSafeguard, "Safeguard")                         \
    GROUP(kGain, "Gain and volume")                        \
    GROUP(kTemperature, "Temperature protection")          \
    GROUP(kExcursion, "Excursion protection")              \
    GROUP(kSignalLimits, "Signal limits")                  \
    GROUP(kResonance, "Resonance and impedance")           \
    GROUP(kDelay, "Delay estimation")                      \
    GROUP(kActivity, "Activity and tone detection")        \
    GROUP(kPilotTone, "Pilot tone")                        \
    GROUP(kVoltage, "Voltage validation")                  \
    GROUP(kDc, "DC handling")                              \
    GROUP(kFilters, "Filters and sampling")                \
    GROUP(kSwitches, "Switches")                           \
    GROUP(kIdentity, "Identity and monitoring")

// In the page's order.
enum class StudioGroup {
#define SMARTPA_GROUP_ENUMERATOR(group, name) group,
    SMARTPA_STUDIO_GROUPS(SMARTPA_GROUP_ENUMERATOR)
#undef SMARTPA_GROUP_ENUMERATOR
};

constexpr int kStudioGroupCount = 0
#define SMARTPA_GROUP_ONE(group, name) +1
    SMARTPA_STUDIO_GROUPS(SMARTPA_GROUP_ONE)
#undef SMARTPA_GROUP_ONE
    ;

// The group's name on the page: "Equaliser", "Power limiter", ...
const char* studio_group_name(StudioGroup group);

// The group of the variable called name, from its row; false, with *group untouched, for
// a name with no group: one no variable has, or VERSION, word 0 again under a second name,
// which the page does not show twice.
[[nodiscard]] bool find_studio_group(std::string_view name, StudioGroup* group);
