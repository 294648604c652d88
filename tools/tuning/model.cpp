#include "model.h"

namespace {

Parser::VariableMap build_map() {
    Parser::VariableMap map;
    for (const auto& entry : variable_table) map[entry.name] = entry.mapping;
    return map;
}

const ParamBlock kDefaults{};

}  // namespace

const Parser::VariableMap& model_variable_map() {
    static const Parser::VariableMap map = build_map();
    return map;
}

const uint8_t* model_defaults() { return reinterpret_cast<const uint8_t*>(&kDefaults); }
