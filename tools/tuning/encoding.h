// How the words of each variable are to be read by a person. The plug-in itself treats
// every word as an opaque integer; the tools show them in the units of the defaults.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "param_block.h"

enum class Encoding {
    kInteger,        // a count, a switch, a number of samples
    kFraction,       // 24 fraction bits: 0x01000000 is 1.0
    kLog2Level,      // 2^24 * log2(amplitude ratio), shown in dB
    kFilterSection,  // b0, b1, b2, a1, a2 of a second-order section, 24 fraction bits
    kPair64,         // a signed 64-bit value, low word first, 24 fraction bits
    kDate,           // 0x20190618 is 2019-06-18
    kVersion,        // high 16 bits a version, low 16 bits the block size
};

struct VariableEncoding {
    const char* name;
    Encoding encoding;
};

// Every variable's encoding, one row per name of the variable table, in its order: the
// encoding column of param_variables.def (a second name reads as the variable it names).
// The defaults are written in these encodings.
const std::vector<VariableEncoding>& variable_encodings();

// The encoding of an entry of the variable table.
Encoding encoding_of(const VariableTableEntry& variable);

// The encoding of the variable called name; false, with *encoding untouched, when no
// variable of the table has that name.
[[nodiscard]] bool find_encoding(std::string_view name, Encoding* encoding);
const char* encoding_name(Encoding encoding);

constexpr double kFractionScale = 16777216.0;  // 2^24

double fraction_of(int64_t value);
double decibels_of_log2_level(int32_t value);

// The word that stands for a value in a unit, rounded to the nearest integer with halves
// to even, as the default filter sections were. False, with word untouched, when the
// value is not finite or its word does not fit 32 bits (64 for a pair).
bool fraction_word_of(double fraction, int32_t* word);
bool log2_level_word_of(double decibels, int32_t* word);
bool pair64_word_of(long double fraction, int64_t* value);

// The signed 64-bit value of a pair, low word first.
int64_t pair64_value(int32_t low, int32_t high);

// The five words of a second-order section as the block holds them: b0, b1, b2, a1, a2
// with 24 fraction bits, a0 = 1.
using SectionWords = std::array<int32_t, 5>;

// The section that passes its input as it is: b0 = 1.0, the rest 0.
constexpr SectionWords kFlatSection = {1 << 24, 0, 0, 0, 0};

// Where one second-order section of the block lies: five byte offsets, b0 to a2.
struct FilterSectionPlace {
    std::string label;      // "HP_FILTER_B0", "EQ_BIQUAD_COEFF_5 section 7", "SIG_FILT_PARAM_"
    std::string variable;   // the variable holding b0
    int equaliser_band;     // 0 to 9 for a section of the equaliser, -1 otherwise
    int mbdrc_section;      // 0 to 9 for a section of the MBDRC group, -1 otherwise
    uint64_t offsets[5];
};

// The names of a section spread over five one-word variables end in these, in order.
inline constexpr const char* kCoefficientSuffixes[5] = {"B0", "B1", "B2", "A1", "A2"};

// Every second-order section of the block, in table order: the five-word variables, each
// five-word group of the 25-word arrays (numbered 0 to 9 across each pair of arrays), and
// each set of five one-word coefficients _B0, _B1, _B2, _A1, _A2 under one prefix. Found
// once: the rules and the plots ask of every section of a file.
const std::vector<FilterSectionPlace>& filter_section_places();

// The places of the equaliser's sections, band 0 first: place k is band k.
const std::vector<FilterSectionPlace>& equaliser_section_places();

// The word at a byte offset of block.
int32_t word_at(const uint8_t* block, uint64_t offset);

// The five words of a section in block: at the place's offsets, or the five from offset on.
SectionWords section_words_at(const uint8_t* block, const FilterSectionPlace& place);
SectionWords section_words_at(const uint8_t* block, uint64_t offset);

// The equaliser's ten sections in block, band 0 first.
std::vector<SectionWords> equaliser_sections(const uint8_t* block);

// How many sections the equaliser's arrays hold in the layout.
int equaliser_section_count();

// The bands of the equaliser's cascade in block: EQ_NBANDS held to 0 to the sections
// the arrays hold, so a count word out of range never reads past them.
int equaliser_bands_in_use(const uint8_t* block);
