// The tools' own model of the parameter block: the variable map, built once from the
// variable table, and the built-in defaults. The plug-in's module state (its map, its
// sections, its default block, which the mixer changes) is never read or written here,
// so references into the model hold for the life of the process, on any thread.
#pragma once

#include <cstdint>

#include "param_block.h"
#include "parser.h"

// The map the plug-in builds on every load, built on first use; never changes after.
const Parser::VariableMap& model_variable_map();

// The built-in defaults, PARAM_BLOCK_SIZE bytes, as no device value has changed them.
const uint8_t* model_defaults();
