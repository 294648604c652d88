/*
 * Hands out a variable map built once on first call, and constant default block bytes.
 */
#include "model.h"

namespace {

const ParamBlock kDefaults{};

}  // namespace

const Parser::VariableMap& model_variable_map() {
    static const Parser::VariableMap map = build_variable_map();
    return map;
}

const uint8_t* model_defaults() { return reinterpret_cast<const uint8_t*>(&kDefaults); }
