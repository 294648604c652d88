/*
 * Turns a group into its page name and a variable's name into its group, both expanded from macro
 * lists, so a new row needs no change here.
 */
#include "studio_groups.h"

#include <map>
#include <string>

const char* studio_group_name(StudioGroup group) {
    switch (group) {
#define SMARTPA_GROUP_NAME(group, name) \
    case StudioGroup::group: return name;
        SMARTPA_STUDIO_GROUPS(SMARTPA_GROUP_NAME)
#undef SMARTPA_GROUP_NAME
    }
    return "?";
}

bool find_studio_group(std::string_view name, StudioGroup* group) {
    // Built at the first call; std::less<> lets find take the string_view without building a
    // string.
    static const std::map<std::string, StudioGroup, std::less<>> kByName = {
#define SMARTPA_VARIABLE(name, count, encoding, group, ...) {#name, StudioGroup::group},
#include "param_variables.def"
    };
    const auto found = kByName.find(name);
    if (found == kByName.end()) return false;
    *group = found->second;
    return true;
}
