/*
 * Decides from a variable's name how its words are read, converts between words and real values,
 * and lists where the filter sections lie in the block. encoding_of is the base:
 * filter_section_places asks it which variables hold whole sections. The conversions to words
 * share one scale, kFractionScale, and one gate, rounded_fits, so a value that does not fit is
 * refused, not clamped or wrapped, and the output is left as it was.
 */
#include "encoding.h"

#include <cmath>
#include <cstring>
#include <map>

#include "smartpa_param.h"

namespace {

bool ends_with(const std::string& s, const char* suffix) {
    size_t n = strlen(suffix);
    // The size test comes first: with a shorter s the subtraction would wrap and compare would
    // throw.
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool starts_with(const std::string& s, const char* prefix) {
    // An s shorter than the prefix is no problem, as compare then takes what there is and finds it
    // unequal.
    return s.compare(0, strlen(prefix), prefix) == 0;
}

bool one_of(const std::string& s, std::initializer_list<const char*> names) {
    for (const char* n : names) {
        if (s == n) return true;
    }
    return false;
}

// Prefixes of the sections spread over five one-word variables.
const char* const kSplitSectionPrefixes[] = {"PIL_FILT_PARAM_", "SIG_FILT_PARAM_",
                                             "DECI_FILT_PARAM_", "SIG_DECI_FILT_",
                                             "SIG_DECI_FILT2_"};
// The order is that of FilterSectionPlace::offsets, index 0 for B0 up to 4 for A2.
const char* const kCoefficientSuffixes[] = {"B0", "B1", "B2", "A1", "A2"};

// Rounds as Python's round() does: to the nearest integer, halves to even (the default
// floating-point rounding mode).
bool rounded_fits(long double scaled, long double low, long double high, long double* out) {
    // A NaN would pass the range test below, since both comparisons with it are false, so it has
    // to be caught here.
    if (!std::isfinite(scaled)) return false;
    const long double rounded = std::nearbyint(scaled);
    if (rounded < low || rounded > high) return false;
    *out = rounded;
    return true;
}

}  // namespace

// The first test that matches wins, so the order counts: a name with _BIQUAD_COEFF_ in it is a
// filter section even if it ends in _L, which alone would make it an integer.
Encoding encoding_of(const std::string& name) {
    if (one_of(name, {"PARAM_VERSION", "VERSION"})) return Encoding::kVersion;
    if (name == "PARAM_DATE") return Encoding::kDate;
    if (one_of(name, {"DCB_FILT_B0", "DCB_FILT_B1", "DCB_FILT_A1", "EXC_LPF_PARAM_B0",
                      "EXC_LPF_PARAM_B1", "EXC_LPF_PARAM_A1", "DC_TERM_FILT_B0",
                      "DC_TERM_FILT_B1", "DC_TERM_FILT_A1"})) {
        return Encoding::kPair64;
    }
    if (one_of(name, {"HP_FILTER_B0", "EXC_HP_FILTER_PARAM", "PIL_LPF_FILT_PARAM",
                      "EXC_PK_FILTER_PARAM"}) ||
        name.find("_BIQUAD_COEFF_") != std::string::npos) {
        return Encoding::kFilterSection;
    }
    for (const char* prefix : kSplitSectionPrefixes) {
        // One coefficient of a section spread over five one-word variables.
        if (starts_with(name, prefix)) return Encoding::kFraction;
    }
    if (one_of(name, {"MBDRC_THRES0", "MBDRC_THRES1", "MBDRC_THRES2", "MBDRC_MAKEUP",
                      "SBDRC_THRES0_0", "SBDRC_THRES1_0", "SBDRC_THRES2_0", "SBDRC_MAKEUP_0"})) {
        return Encoding::kLog2Level;
    }
    // Counts, switches, sample counts, orders, exponents and modes: small integers in
    // the defaults, named for what they count.
    for (const char* suffix : {"_EN", "_ENABLE", "_SWITCH", "_SMPLS", "_NBANDS", "_ORD", "_WIN",
                               "_EXP", "_NUM", "_CNT", "_ON", "_FLAG", "_RMS", "_RMS_0", "_SKIP",
                               "_SKIP_0", "_OFFSET", "_MODE", "_L", "_R"}) {
        if (ends_with(name, suffix)) return Encoding::kInteger;
    }
    if (one_of(name, {"DELAY_EST_DIFF_SMPLS", "TONE_DET_LOG2_DEV", "DCR_EST_CVG_THRES1",
                      "MODE_SEL_DMG", "MUL_ONE", "T0", "ALPHA_SPEAKER", "MAX_TEMPERATURE",
                      "DECI_RATIO", "INPUT_GAIN", "SINGLE_TONE_UPDATE", "SAMPLE_RATE",
                      "MONITOR_DATA", "CHIP_REV", "BYPASS_LIB", "VO_THR_ERROR", "FLAGS",
                      "VVALIDATION_MAX_PWR", "VVALIDATION_MIN_PWR", "VVALIDATION_PWR_REAL",
                      "PCB_TRACE", "MBDRC_DELAY", "SBDRC_DELAY", "BIG_DATA_DATA", "TONE_DET_MU",
                      "PIL_NORM_FREQ", "MBDRC_OMEGA", "SBDRC_OMEGA"})) {
        return Encoding::kInteger;
    }
    // Unknown names end up here. A new variable that holds a count but has none of the endings
    // above would be read as a fraction until its name is listed.
    return Encoding::kFraction;
}

const char* encoding_name(Encoding encoding) {
    // Without a default case a compiler can warn when an encoding is added to the enum and not
    // here.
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

// With the scale of 2^24, a word of 2^23 gives 0.5. A 64-bit value beyond 2^53 loses its lowest
// bits in the double.
double fraction_of(int64_t value) { return static_cast<double>(value) / kFractionScale; }

// The word is a base-2 logarithm of an amplitude: 2^24 stands for log2 = 1, a doubling, and gives
// about 6.02 dB; 0 gives 0 dB.
double decibels_of_log2_level(int32_t value) {
    return 20.0 * std::log10(2.0) * fraction_of(value);
}

// A 32-bit word reaches from -128 to just below 128. The range is tested after rounding, so 128
// itself, which scales to 2^31, is refused.
bool fraction_word_of(double fraction, int32_t* word) {
    long double rounded;
    if (!rounded_fits(static_cast<long double>(fraction * kFractionScale), INT32_MIN, INT32_MAX,
                      &rounded)) {
        return false;
    }
    *word = static_cast<int32_t>(rounded);
    return true;
}

// The inverse of decibels_of_log2_level: -20 dB is log2(0.1), about -3.3219, and gives the word
// -55732705. Minus infinity, the level of silence, has no word and is refused.
bool log2_level_word_of(double decibels, int32_t* word) {
    // 2^24 * log2(10^(dB/20))
    const double scaled = kFractionScale * std::log2(10.0) * decibels / 20.0;
    long double rounded;
    if (!rounded_fits(scaled, INT32_MIN, INT32_MAX, &rounded)) return false;
    *word = static_cast<int32_t>(rounded);
    return true;
}

// Takes a long double because a 64-bit value can need more than the 53 bits a double carries.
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

// low goes through uint32_t so that its sign does not spread into the upper half: low -1 with high
// 0 gives 4294967295, not -1. high is shifted as unsigned and brings the sign of the result.
int64_t pair64_value(int32_t low, int32_t high) {
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) |
                                static_cast<uint32_t>(low));
}

std::vector<FilterSectionPlace> filter_section_places() {
    std::vector<FilterSectionPlace> places;
    std::map<std::string, uint64_t> offsets;  // for the one-word coefficients
    // All offsets are gathered before the main loop, so a section's five one-word variables may
    // stand anywhere in the table.
    for (const VariableTableEntry& entry : variable_table) offsets[entry.name] = entry.mapping.offset;

    for (const VariableTableEntry& entry : variable_table) {
        const std::string& name = entry.name;
        if (encoding_of(name) == Encoding::kFilterSection) {
            const bool array = name.find("_BIQUAD_COEFF_") != std::string::npos;
            // The arrays ending in _5 hold sections 5 to 9 of their group.
            const int first = array && ends_with(name, "_5") ? 5 : 0;
            // Counts whole sections of five words: 25 words give k from 0 to 4, and a remainder of
            // fewer than five is left out.
            for (uint64_t k = 0; 5 * k + 5 <= entry.mapping.count; ++k) {
                const int number = first + static_cast<int>(k);
                FilterSectionPlace place;
                place.label = array ? name + " section " + std::to_string(number) : name;
                place.variable = name;
                // The band number runs on across the arrays: k = 2 in EQ_BIQUAD_COEFF_5 is band 7.
                // Sections outside the equaliser get -1.
                place.equaliser_band = array && starts_with(name, "EQ_") ? number : -1;
                place.mbdrc_section = array && starts_with(name, "MBDRC_") ? number : -1;
                // Offsets are in bytes, four to a word: coefficient 2 of section 1 lies 4 * 7 = 28
                // bytes into the variable.
                for (int c = 0; c < 5; ++c) place.offsets[c] = entry.mapping.offset + 4 * (5 * k + c);
                places.push_back(place);
            }
            continue;
        }
        for (const char* prefix : kSplitSectionPrefixes) {
            // Only the B0 variable starts a section, so the five words yield one place and not
            // five.
            if (name != std::string(prefix) + "B0") continue;
            FilterSectionPlace place;
            place.label = prefix;
            place.variable = name;
            place.equaliser_band = -1;
            place.mbdrc_section = -1;
            bool complete = true;
            for (int c = 0; c < 5; ++c) {
                const auto found = offsets.find(prefix + std::string(kCoefficientSuffixes[c]));
                // Once one coefficient is missing, complete stays false and the section is
                // dropped, so no place goes out with offsets unset.
                complete = complete && found != offsets.end();
                if (complete) place.offsets[c] = found->second;
            }
            if (complete) places.push_back(place);
        }
    }
    return places;
}
