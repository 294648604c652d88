// The parameter block's layout and built-in defaults, and the variable table that names
// its words: the model of the block that the plug-in and the tools share. Holds no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "parser.h"

constexpr uint32_t PARAM_BLOCK_SIZE = 1896;

// A variable's words in the block: one word is an int32_t, more an array of them.
template <int count>
struct ParamWordsOf {
    using type = int32_t[count];
};
template <>
struct ParamWordsOf<1> {
    using type = int32_t;
};
template <int count>
using ParamWords = typename ParamWordsOf<count>::type;

// The block the algorithm reads: 474 little-endian signed 32-bit words. Each field is a
// row of param_variables.def, a variable under its own name with its built-in defaults;
// unnamed_N are words at byte N that no parameter file can set.
struct ParamBlock {
#define SMARTPA_BLOCK_ORDER
#define SMARTPA_VARIABLE(name, count, encoding, group, ...) ParamWords<count> name = {__VA_ARGS__};
#define SMARTPA_UNNAMED(offset, count, ...) ParamWords<count> unnamed_##offset = {__VA_ARGS__};
#include "param_variables.def"
};

static_assert(sizeof(ParamBlock) == PARAM_BLOCK_SIZE, "the block is 1896 bytes");
// The size check misses a swap, or a word added in one place and removed in another; these offsets
// catch one that moves a listed field. FLAGS, for instance, must keep 81 words before it.
static_assert(offsetof(ParamBlock, VOLUME) == 188 && offsetof(ParamBlock, CALIB_DCR) == 224 &&
                  offsetof(ParamBlock, T0) == 244 && offsetof(ParamBlock, PRO_GAIN_SWITCH) == 248 &&
                  offsetof(ParamBlock, CHIP_REV) == 304 && offsetof(ParamBlock, FLAGS) == 324,
              "words addressed by position");
static_assert(offsetof(ParamBlock, EXC_PK_FILTER_PARAM) + sizeof(ParamBlock::EXC_PK_FILTER_PARAM) ==
                  PARAM_BLOCK_SIZE,
              "the last variable ends the block");
// On a big-endian host 1.0 would be copied as 01 00 00 00, which a little-endian reader takes for
// 1.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the block is copied as host words");

struct VariableTableEntry {
    std::string name;
    Parser::VariableMapping mapping;
};

// One entry per name of param_variables.def, in its order.
extern const std::vector<VariableTableEntry> variable_table;

// A map holding every entry of variable_table, keyed by its name.
Parser::VariableMap build_variable_map();
