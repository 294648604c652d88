/*
 * Converts between the raw 32-bit words of a parameter block and the fractions, decibels and
 * 64-bit values they stand for, and works out where each second-order section lies. Encodings come
 * from param_variables.def, included twice under different macros: first for constants, then for
 * the rows that find_encoding indexes by name. The section list is built from those encodings and
 * the variable table, and the equaliser list is filtered out of it. Lists and index are
 * function-local statics, built on first use and shared afterwards. Functions that take a block
 * pointer check no bounds, so their offsets must come from the table.
 */
#include "encoding.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <map>

#include "param_block.h"

namespace {

bool ends_with(const std::string& s, const char* suffix) {
    size_t n = strlen(suffix);
    // The length test comes first because s.size() - n would wrap round for a string shorter than
    // the suffix.
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool starts_with(const std::string& s, const char* prefix) {
    return s.compare(0, strlen(prefix), prefix) == 0;
}

// Prefixes of the sections spread over five one-word variables.
const char* const kSplitSectionPrefixes[] = {"PIL_FILT_PARAM_", "SIG_FILT_PARAM_",
                                             "DECI_FILT_PARAM_", "SIG_DECI_FILT_",
                                             "SIG_DECI_FILT2_"};

// To the nearest integer, halves to even (the default floating-point rounding mode), as
// the default filter sections are rounded.
bool rounded_fits(long double scaled, long double low, long double high, long double* out) {
    // NaN has to be turned away here: both comparisons below are false for it, so it would pass as
    // in range.
    if (!std::isfinite(scaled)) return false;
    const long double rounded = std::nearbyint(scaled);
    // The range is tested after rounding. Against INT32_MAX, 2147483647.4 becomes 2147483647 and
    // fits, while 2147483647.5 becomes 2147483648 and does not.
    if (rounded < low || rounded > high) return false;
    *out = rounded;
    return true;
}

// Each variable's encoding as a constant of its name, for the second names to read.
namespace encoding_of_variable {
#define SMARTPA_VARIABLE(name, count, encoding, ...) constexpr Encoding name = Encoding::encoding;
#include "param_variables.def"
}  // namespace encoding_of_variable

}  // namespace

const std::vector<VariableEncoding>& variable_encodings() {
    // The five one-word coefficients of a split section (PIL_FILT_PARAM_B0 ...) are
    // fractions one by one; filter_section_places() groups them.
    static const std::vector<VariableEncoding> kRows = {
#define SMARTPA_VARIABLE(name, count, encoding, ...) {#name, Encoding::encoding},
#define SMARTPA_SECOND_NAME(name, of) {#name, encoding_of_variable::of},
#include "param_variables.def"
    };
    return kRows;
}

bool find_encoding(std::string_view name, Encoding* encoding) {
    // std::less<> lets a string_view be looked up without first being copied into a std::string.
    static const std::map<std::string, Encoding, std::less<>> kByName = [] {
        std::map<std::string, Encoding, std::less<>> by_name;
        for (const VariableEncoding& row : variable_encodings()) by_name.emplace(row.name, row.encoding);
        return by_name;
    }();
    const auto found = kByName.find(name);
    if (found == kByName.end()) return false;
    *encoding = found->second;
    return true;
}

Encoding encoding_of(const VariableTableEntry& variable) {
    // Every entry of the table has its row, as both come from the same list; a name of no
    // entry is read as the plug-in reads every word.
    Encoding encoding;
    return find_encoding(variable.name, &encoding) ? encoding : Encoding::kInteger;
}

const char* encoding_name(Encoding encoding) {
    switch (encoding) {
        case Encoding::kInteger: return "integer";
        case Encoding::kFraction: return "fraction";
        case Encoding::kLog2Level: return "level";
        case Encoding::kFilterSection: return "filter";
        case Encoding::kPair64: return "pair64";
        case Encoding::kDate: return "date";
        case Encoding::kVersion: return "version";
    }
    return "?";
}

double fraction_of(int64_t value) { return static_cast<double>(value) / kFractionScale; }

// The word counts doublings of amplitude in 2^24ths, so 0x01000000 is a ratio of 2, about 6.02 dB,
// and 0 is 0 dB.
double decibels_of_log2_level(int32_t value) {
    return 20.0 * std::log10(2.0) * fraction_of(value);
}

// 0.5 gives 8388608. The range is lopsided, as in two's complement: -128.0 fits as INT32_MIN, but
// 128.0 would be 2^31 and fails.
bool fraction_word_of(double fraction, int32_t* word) {
    long double rounded;
    if (!rounded_fits(static_cast<long double>(fraction * kFractionScale), INT32_MIN, INT32_MAX,
                      &rounded)) {
        return false;
    }
    *word = static_cast<int32_t>(rounded);
    return true;
}

// -20 dB gives -55732705, about -3.32 doublings. Minus infinity, the level of silence, is refused
// as not finite.
bool log2_level_word_of(double decibels, int32_t* word) {
    // 2^24 * log2(10^(dB/20))
    const double scaled = kFractionScale * std::log2(10.0) * decibels / 20.0;
    long double rounded;
    if (!rounded_fits(scaled, INT32_MIN, INT32_MAX, &rounded)) return false;
    *word = static_cast<int32_t>(rounded);
    return true;
}

bool pair64_word_of(long double fraction, int64_t* value) {
    long double rounded;
    // -2^63 fits; 2^63, the first integer above INT64_MAX that a long double holds, does not.
    if (!rounded_fits(fraction * static_cast<long double>(kFractionScale), -0x1p63L, 0x1p63L,
                      &rounded) ||
        rounded == 0x1p63L) {
        return false;
    }
    *value = static_cast<int64_t>(rounded);
    return true;
}

// The low word goes through uint32_t so that its sign does not spread over the high half: low -1
// with high 0 is 4294967295, not -1. The shift is done unsigned for the sake of negative high
// words.
int64_t pair64_value(int32_t low, int32_t high) {
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) |
                                static_cast<uint32_t>(low));
}

namespace {

// Offsets are gathered by name in a first pass, so that a split section can be completed as soon
// as its B0 is met, wherever its other four words stand in the table. It is listed at the position
// of that B0.
std::vector<FilterSectionPlace> find_filter_section_places() {
    std::vector<FilterSectionPlace> places;
    std::map<std::string, uint64_t> offsets;  // for the one-word coefficients
    for (const VariableTableEntry& entry : variable_table) offsets[entry.name] = entry.mapping.offset;

    for (const VariableTableEntry& entry : variable_table) {
        const std::string& name = entry.name;
        if (encoding_of(entry) == Encoding::kFilterSection) {
            const bool array = name.find("_BIQUAD_COEFF_") != std::string::npos;
            // The arrays ending in _5 hold sections 5 to 9 of their group.
            const int first = array && ends_with(name, "_5") ? 5 : 0;
            // Takes whole groups of five only: a count of 25 gives k from 0 to 4, a count of 5
            // gives k = 0, and words left over give no place.
            for (uint64_t k = 0; 5 * k + 5 <= entry.mapping.count; ++k) {
                const int number = first + static_cast<int>(k);
                FilterSectionPlace place;
                place.label = array ? name + " section " + std::to_string(number) : name;
                place.variable = name;
                place.equaliser_band = array && starts_with(name, "EQ_") ? number : -1;
                place.mbdrc_section = array && starts_with(name, "MBDRC_") ? number : -1;
                // Offsets are in bytes, four to a word: for k = 2 and c = 1 the word is number 11
                // of the array, 44 bytes from its start.
                for (int c = 0; c < 5; ++c) place.offsets[c] = entry.mapping.offset + 4 * (5 * k + c);
                places.push_back(place);
            }
            continue;
        }
        for (const char* prefix : kSplitSectionPrefixes) {
            // Only the B0 name opens a split section; matching the prefix alone would list the
            // same section once for each of its words.
            if (name != std::string(prefix) + "B0") continue;
            FilterSectionPlace place;
            place.label = prefix;
            place.variable = name;
            place.equaliser_band = -1;
            place.mbdrc_section = -1;
            bool complete = true;
            for (int c = 0; c < 5; ++c) {
                const auto found = offsets.find(prefix + std::string(kCoefficientSuffixes[c]));
                // Once false, complete stays false, so found is dereferenced only when valid, and
                // a set that lacks a coefficient is dropped whole.
                complete = complete && found != offsets.end();
                if (complete) place.offsets[c] = found->second;
            }
            if (complete) places.push_back(place);
        }
    }
    return places;
}

}  // namespace

const std::vector<FilterSectionPlace>& filter_section_places() {
    static const std::vector<FilterSectionPlace> places = find_filter_section_places();
    return places;
}

const std::vector<FilterSectionPlace>& equaliser_section_places() {
    // The table holds EQ_BIQUAD_COEFF_0 before EQ_BIQUAD_COEFF_5, so table order is band order.
    static const std::vector<FilterSectionPlace> bands = [] {
        std::vector<FilterSectionPlace> places;
        for (const FilterSectionPlace& place : filter_section_places()) {
            if (place.equaliser_band >= 0) places.push_back(place);
        }
        return places;
    }();
    return bands;
}

int32_t word_at(const uint8_t* block, uint64_t offset) {
    int32_t word;
    // Copied rather than read through a cast pointer, since a byte pointer promises no alignment
    // for an int32_t.
    memcpy(&word, block + offset, sizeof(word));
    return word;
}

// Goes through the place's five offsets one by one, as the words of a split section need not be
// adjacent. The overload below assumes that they are.
SectionWords section_words_at(const uint8_t* block, const FilterSectionPlace& place) {
    SectionWords words;
    for (int i = 0; i < 5; ++i) words[i] = word_at(block, place.offsets[i]);
    return words;
}

SectionWords section_words_at(const uint8_t* block, uint64_t offset) {
    SectionWords words;
    for (int i = 0; i < 5; ++i) words[i] = word_at(block, offset + 4 * i);
    return words;
}

// Returns every section the arrays hold, whether in use or not; equaliser_bands_in_use tells how
// many of them count.
std::vector<SectionWords> equaliser_sections(const uint8_t* block) {
    std::vector<SectionWords> sections;
    for (const FilterSectionPlace& place : equaliser_section_places()) sections.push_back(section_words_at(block, place));
    return sections;
}

int equaliser_section_count() { return static_cast<int>(equaliser_section_places().size()); }

int equaliser_bands_in_use(const uint8_t* block) {
    return std::clamp(word_at(block, offsetof(ParamBlock, EQ_NBANDS)), 0, equaliser_section_count());
}
