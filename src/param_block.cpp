#include "param_block.h"

#include <initializer_list>

namespace {

// A row gives one default per word, or a single 0 for words all zero: a row that gives
// fewer would leave words at 0 without saying so.
constexpr bool defaults_fit(uint64_t count, std::initializer_list<int32_t> defaults) {
    return defaults.size() == count || (defaults.size() == 1 && *defaults.begin() == 0);
}

#define SMARTPA_VARIABLE(name, count, encoding, group, ...) \
    static_assert(defaults_fit(count, {__VA_ARGS__}), #name ": one default per word, or a single 0");
#define SMARTPA_UNNAMED(offset, count, ...)                                                      \
    static_assert(defaults_fit(count, {__VA_ARGS__}), "unnamed_" #offset ": one default per word"); \
    static_assert(offsetof(ParamBlock, unnamed_##offset) == (offset), "unnamed_" #offset " at byte " #offset);
#include "param_variables.def"

}  // namespace

#define SMARTPA_ENTRY(name, field) \
    {#name, {sizeof(ParamBlock::field) / sizeof(int32_t), offsetof(ParamBlock, field)}},

const std::vector<VariableTableEntry> variable_table = {
#define SMARTPA_VARIABLE(name, ...) SMARTPA_ENTRY(name, name)
#define SMARTPA_SECOND_NAME(name, of) SMARTPA_ENTRY(name, of)
#include "param_variables.def"
};

#undef SMARTPA_ENTRY

Parser::VariableMap build_variable_map() {
    Parser::VariableMap map;
    for (const VariableTableEntry& entry : variable_table) map[entry.name] = entry.mapping;
    return map;
}
