/*
 * Turns the words of a parameter block into numbers in people's units and back, and finds the
 * second-order filter sections inside the block. A fixed table gives each variable name its
 * encoding; lookups go through a map built from that table on first use, and the section finder
 * asks it about every variable of the layout. Conversions to words share one rounding and range
 * check, so a value that does not fit is refused before its cast to an integer. The section list
 * holds byte offsets only, not data, and the readers apply those offsets to whatever block they
 * are given. The equaliser readers pick their bands out of that same list.
 */
#include "encoding.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "param_block.h"

namespace {

// The length test has to come first: with a suffix longer than s the subtraction would wrap round
// to a huge position, and compare would throw.
bool ends_with(const std::string& s, const char* suffix) {
    size_t n = strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// No length test is needed here: compare cuts the range to the end of s, so a string shorter than
// the prefix simply compares unequal.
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
    // A NaN must go out here, because both range comparisons below are false for it and it would
    // pass as a value that fits.
    if (!std::isfinite(scaled)) return false;
    const long double rounded = std::nearbyint(scaled);
    // The range is tested after rounding, since rounding can carry a value over the edge: for 32
    // bits, 2147483647.4 becomes 2147483647 and fits, while 2147483647.5 becomes 2147483648 and
    // does not. Both bounds are inclusive.
    if (rounded < low || rounded > high) return false;
    *out = rounded;
    return true;
}

}  // namespace

// The rows are built on the first call and live until the program ends, so callers may keep
// references to them. A new variable in the table needs a row here as well, or encoding_of() ends
// the program when it meets it.
const std::vector<VariableEncoding>& variable_encodings() {
    // One row per variable of the table, in its order. The five one-word coefficients of
    // a split section (PIL_FILT_PARAM_B0 ...) are fractions one by one;
    // filter_section_places() groups them.
    static const std::vector<VariableEncoding> kRows = {
        {"PARAM_VERSION", Encoding::kVersion},
        {"PARAM_DATE", Encoding::kDate},
        {"DUMP_L", Encoding::kInteger},
        {"DUMP_R", Encoding::kInteger},
        {"DCB_FILT_EN", Encoding::kInteger},
        {"FARROW_INTERP_EN", Encoding::kInteger},
        {"DELAY_EST_EN", Encoding::kInteger},
        {"DELAY_EST_MU", Encoding::kFraction},
        {"DELAY_EST_DIFF_SMPLS", Encoding::kInteger},
        {"DELAY_EST_MAX_DELAY", Encoding::kFraction},
        {"DELAY_EST_MIN_DELAY", Encoding::kFraction},
        {"DELAY_EST_BPF_COS_PHI2", Encoding::kFraction},
        {"DELAY_EST_BPF_SIN_PHI2", Encoding::kFraction},
        {"TONE_DET_COS_PHI2", Encoding::kFraction},
        {"TONE_DET_SIN_PHI2", Encoding::kFraction},
        {"TONE_DET_MU", Encoding::kInteger},
        {"TONE_DET_LOG2_DEV", Encoding::kInteger},
        {"TONE_DET_SGL_TONE_RATIO", Encoding::kFraction},
        {"TONE_DET_ACT_THRES", Encoding::kFraction},
        {"TONE_DET_RECOVERY_SMPLS", Encoding::kInteger},
        {"RX_ACT_RECOVERY_SMPLS", Encoding::kInteger},
        {"DCR_EST_MU", Encoding::kFraction},
        {"DCR_EST_CVG_THRES0", Encoding::kFraction},
        {"DCR_EST_CVG_THRES1", Encoding::kInteger},
        {"ATC_KP", Encoding::kFraction},
        {"ATC_KI", Encoding::kFraction},
        {"ATC_KD", Encoding::kFraction},
        {"MAX_DCR", Encoding::kFraction},
        {"MAX_DCR_DMG", Encoding::kFraction},
        {"MIN_ATC_GAIN", Encoding::kFraction},
        {"IMP_EST_ORD", Encoding::kInteger},
        {"IMP_EST_WIN", Encoding::kInteger},
        {"IMP_EST_MU0_EXP", Encoding::kInteger},
        {"IMP_EST_MU1_EXP", Encoding::kInteger},
        {"FRES_DAMAGE_RATIO", Encoding::kFraction},
        {"FRES_RECOVERY_SMPLS", Encoding::kInteger},
        {"FRES_STEPSIZE", Encoding::kFraction},
        {"EXC_RELEASE_RATE", Encoding::kFraction},
        {"EXC_HOLD_TH", Encoding::kFraction},
        {"EXC_HOLD_SMPLS", Encoding::kInteger},
        {"SIG_RELEASE_RATE", Encoding::kFraction},
        {"SIG_HOLD_TH", Encoding::kFraction},
        {"MAX_SIG", Encoding::kFraction},
        {"MAX_EXC", Encoding::kFraction},
        {"MAX_SIG_DMG", Encoding::kFraction},
        {"MAX_EXC_DMG", Encoding::kFraction},
        {"MODE_SEL_DMG", Encoding::kInteger},
        {"VOLUME", Encoding::kFraction},
        {"RAMP_SPEED", Encoding::kFraction},
        {"TX_ACT_THRES", Encoding::kFraction},
        {"PIL_GAIN", Encoding::kFraction},
        {"PIL_NORM_FREQ", Encoding::kInteger},
        {"PIL_ZERO_THRES", Encoding::kFraction},
        {"BYPASS_NUM", Encoding::kInteger},
        {"BYPASS_CNT", Encoding::kInteger},
        {"MUL_ONE", Encoding::kInteger},
        {"CALIB_DCR", Encoding::kFraction},
        {"SPK_PRO_ENABLE", Encoding::kInteger},
        {"EQ_DRC_SWITCH", Encoding::kInteger},
        {"EST_DELAY", Encoding::kFraction},
        {"FRES_SET_FRES", Encoding::kFraction},
        {"T0", Encoding::kInteger},
        {"PRO_GAIN_SWITCH", Encoding::kInteger},
        {"ALPHA_SPEAKER", Encoding::kInteger},
        {"MAX_TEMPERATURE", Encoding::kInteger},
        {"EQ_DRC_ORD", Encoding::kInteger},
        {"IMP_EST_SINGLE_TONE_MU1_EXP", Encoding::kInteger},
        {"MONITOR_ON", Encoding::kInteger},
        {"VI_SENSING_LPF_EN", Encoding::kInteger},
        {"DECI_RATIO", Encoding::kInteger},
        {"INPUT_GAIN", Encoding::kInteger},
        {"VERSION", Encoding::kVersion},
        {"SINGLE_TONE_UPDATE", Encoding::kInteger},
        {"SAMPLE_RATE", Encoding::kInteger},
        {"TUNING_ENABLE", Encoding::kInteger},
        {"MONITOR_DATA", Encoding::kInteger},
        {"CHIP_REV", Encoding::kInteger},
        {"DUMP_ENABLE", Encoding::kInteger},
        {"FIR_ENABLE", Encoding::kInteger},
        {"BYPASS_LIB", Encoding::kInteger},
        {"VO_THR_ERROR", Encoding::kInteger},
        {"FLAGS", Encoding::kInteger},
        {"KD_THRES", Encoding::kFraction},
        {"HP_FILTER_EN", Encoding::kInteger},
        {"SBDRC_PRE_GAIN", Encoding::kFraction},
        {"DC_TERM_THRES", Encoding::kFraction},
        {"DC_TERM_DETECT_SMPLS", Encoding::kInteger},
        {"DC_TERM_EN", Encoding::kInteger},
        {"PLMT_RAMP_SPEED", Encoding::kFraction},
        {"PLMT_LIM_EN", Encoding::kInteger},
        {"SAFEGUARD_PO_MIN", Encoding::kFraction},
        {"SAFEGUARD_SLOPE", Encoding::kFraction},
        {"SAFEGUARD_HOLD_SMPLS", Encoding::kInteger},
        {"SAFEGUARD_RELEASE_RATE", Encoding::kFraction},
        {"SAFEGUARD_HOLD_TH", Encoding::kFraction},
        {"SAFEGUARD_VH", Encoding::kFraction},
        {"SAFEGUARD_CLIP_THRES", Encoding::kFraction},
        {"SAFEGUARD_RAMP_DOWN_SPEED", Encoding::kFraction},
        {"SAFEGUARD_EN", Encoding::kInteger},
        {"PWR_ACT_THRES", Encoding::kFraction},
        {"SAFEGUARD_RAMP_UP_SPEED", Encoding::kFraction},
        {"PLMT_LIMIT_DCR", Encoding::kFraction},
        {"SAFEGUARD_PEAK_DET_MODE", Encoding::kInteger},
        {"PLMT_MIN_DCR", Encoding::kFraction},
        {"VVALIDATION_SIGNAL_RATIO", Encoding::kFraction},
        {"VVALIDATION_ERROR_FLAG", Encoding::kInteger},
        {"VVALIDATION_MAX_PWR", Encoding::kInteger},
        {"VVALIDATION_MIN_PWR", Encoding::kInteger},
        {"VVALIDATION_PWR_REAL", Encoding::kInteger},
        {"PCB_TRACE", Encoding::kInteger},
        {"ATC_PRE_GAIN_RELEASE_RATE", Encoding::kFraction},
        {"CURR_COMP_GAIN", Encoding::kFraction},
        {"CALIB_Y", Encoding::kFraction},
        {"COMP_FILT_COEF", Encoding::kFraction},
        {"MBDRC_PRE_GAIN", Encoding::kFraction},
        {"DCB_FILT_B0", Encoding::kPair64},
        {"DCB_FILT_B1", Encoding::kPair64},
        {"DCB_FILT_A1", Encoding::kPair64},
        {"EXC_LPF_PARAM_B0", Encoding::kPair64},
        {"EXC_LPF_PARAM_B1", Encoding::kPair64},
        {"EXC_LPF_PARAM_A1", Encoding::kPair64},
        {"PIL_FILT_PARAM_B0", Encoding::kFraction},
        {"PIL_FILT_PARAM_B1", Encoding::kFraction},
        {"PIL_FILT_PARAM_B2", Encoding::kFraction},
        {"PIL_FILT_PARAM_A1", Encoding::kFraction},
        {"PIL_FILT_PARAM_A2", Encoding::kFraction},
        {"SIG_FILT_PARAM_B0", Encoding::kFraction},
        {"SIG_FILT_PARAM_B1", Encoding::kFraction},
        {"SIG_FILT_PARAM_B2", Encoding::kFraction},
        {"SIG_FILT_PARAM_A1", Encoding::kFraction},
        {"SIG_FILT_PARAM_A2", Encoding::kFraction},
        {"DECI_FILT_PARAM_B0", Encoding::kFraction},
        {"DECI_FILT_PARAM_B1", Encoding::kFraction},
        {"DECI_FILT_PARAM_B2", Encoding::kFraction},
        {"DECI_FILT_PARAM_A1", Encoding::kFraction},
        {"DECI_FILT_PARAM_A2", Encoding::kFraction},
        {"SIG_DECI_FILT_B0", Encoding::kFraction},
        {"SIG_DECI_FILT_B1", Encoding::kFraction},
        {"SIG_DECI_FILT_B2", Encoding::kFraction},
        {"SIG_DECI_FILT_A1", Encoding::kFraction},
        {"SIG_DECI_FILT_A2", Encoding::kFraction},
        {"SIG_DECI_FILT2_B0", Encoding::kFraction},
        {"SIG_DECI_FILT2_B1", Encoding::kFraction},
        {"SIG_DECI_FILT2_B2", Encoding::kFraction},
        {"SIG_DECI_FILT2_A1", Encoding::kFraction},
        {"SIG_DECI_FILT2_A2", Encoding::kFraction},
        {"HP_FILTER_B0", Encoding::kFilterSection},
        {"EQ_NBANDS", Encoding::kInteger},
        {"EQ_BIQUAD_COEFF_0", Encoding::kFilterSection},
        {"EQ_BIQUAD_COEFF_5", Encoding::kFilterSection},
        {"MBDRC_NBANDS", Encoding::kInteger},
        {"MBDRC_DELAY", Encoding::kInteger},
        {"MBDRC_PREDICT_OFFSET", Encoding::kInteger},
        {"MBDRC_BIQUAD_COEFF_0", Encoding::kFilterSection},
        {"MBDRC_BIQUAD_COEFF_5", Encoding::kFilterSection},
        {"MBDRC_MODE_RMS", Encoding::kInteger},
        {"MBDRC_BAND_SKIP", Encoding::kInteger},
        {"MBDRC_ALPHA", Encoding::kFraction},
        {"MBDRC_OMEGA", Encoding::kInteger},
        {"MBDRC_AT", Encoding::kFraction},
        {"MBDRC_RT", Encoding::kFraction},
        {"MBDRC_THRES0", Encoding::kLog2Level},
        {"MBDRC_THRES1", Encoding::kLog2Level},
        {"MBDRC_THRES2", Encoding::kLog2Level},
        {"MBDRC_RATIO0", Encoding::kFraction},
        {"MBDRC_RATIO1", Encoding::kFraction},
        {"MBDRC_MAKEUP", Encoding::kLog2Level},
        {"SBDRC_NBANDS", Encoding::kInteger},
        {"SBDRC_DELAY", Encoding::kInteger},
        {"SBDRC_PREDICT_OFFSET", Encoding::kInteger},
        {"SBDRC_MODE_RMS_0", Encoding::kInteger},
        {"SBDRC_BAND_SKIP_0", Encoding::kInteger},
        {"SBDRC_ALPHA", Encoding::kFraction},
        {"SBDRC_OMEGA", Encoding::kInteger},
        {"SBDRC_AT", Encoding::kFraction},
        {"SBDRC_RT", Encoding::kFraction},
        {"SBDRC_THRES0_0", Encoding::kLog2Level},
        {"SBDRC_THRES1_0", Encoding::kLog2Level},
        {"SBDRC_THRES2_0", Encoding::kLog2Level},
        {"SBDRC_RATIO0_0", Encoding::kFraction},
        {"SBDRC_RATIO1_0", Encoding::kFraction},
        {"SBDRC_MAKEUP_0", Encoding::kLog2Level},
        {"DC_TERM_FILT_B0", Encoding::kPair64},
        {"DC_TERM_FILT_B1", Encoding::kPair64},
        {"DC_TERM_FILT_A1", Encoding::kPair64},
        {"BIG_DATA_DATA", Encoding::kInteger},
        {"EXC_HP_FILTER_PARAM", Encoding::kFilterSection},
        {"PIL_LPF_FILT_PARAM", Encoding::kFilterSection},
        {"EXC_PK_FILTER_PARAM", Encoding::kFilterSection},
    };
    return kRows;
}

bool find_encoding(std::string_view name, Encoding* encoding) {
    // Built once, on the first lookup. The std::less<> comparator lets find() take a string_view
    // without making a std::string of it. With two rows of one name, emplace would keep the first.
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

// A missing row is a mistake in the program rather than in its input, hence the abort instead of a
// result to check. Since filter_section_places() calls this for every variable of the layout, one
// missing row also stops each reader built on that list.
Encoding encoding_of(const VariableTableEntry& variable) {
    Encoding encoding;
    if (!find_encoding(variable.name, &encoding)) {
        fprintf(stderr, "the variable %s has no row in variable_encodings()\n", variable.name.c_str());
        abort();
    }
    return encoding;
}

// The switch has no default on purpose of coverage: each enumerator returns its own word, and a
// compiler that checks switches can point at one added without a name. The "?" is reached only by
// a value that is no enumerator.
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

// Exact for any 32-bit word, as a double holds 53 bits and the scale is a power of two. A 64-bit
// pair beyond 53 bits is rounded to the nearest double. For example 0x00800000 is 8388608 /
// 16777216 = 0.5.
double fraction_of(int64_t value) { return static_cast<double>(value) / kFractionScale; }

// The word is a base-2 logarithm, so each whole unit is a doubling of amplitude, 20 * log10(2) or
// about 6.02 dB. The word 0x01000000 reads as 6.02 dB, its negative as -6.02 dB, and 0 as 0 dB.
double decibels_of_log2_level(int32_t value) {
    return 20.0 * std::log10(2.0) * fraction_of(value);
}

// Scaling by a power of two loses no bits, so the only rounding is the one in rounded_fits(). The
// range is lopsided: -128 gives -2^31 and fits, 128 gives 2^31 and does not. A product that
// overflows to infinity is refused as not finite.
bool fraction_word_of(double fraction, int32_t* word) {
    long double rounded;
    if (!rounded_fits(static_cast<long double>(fraction * kFractionScale), INT32_MIN, INT32_MAX,
                      &rounded)) {
        return false;
    }
    *word = static_cast<int32_t>(rounded);
    return true;
}

// The inverse of decibels_of_log2_level() up to rounding: -6 dB gives 2^24 * 3.321928 * -6 / 20,
// about -16719811.56, so the word -16719812. Silence as minus infinity dB has no word and is
// refused.
bool log2_level_word_of(double decibels, int32_t* word) {
    // 2^24 * log2(10^(dB/20))
    const double scaled = kFractionScale * std::log2(10.0) * decibels / 20.0;
    long double rounded;
    if (!rounded_fits(scaled, INT32_MIN, INT32_MAX, &rounded)) return false;
    *word = static_cast<int32_t>(rounded);
    return true;
}

// Takes a long double because a double's 53 bits cannot hold every 64-bit value. The upper bound
// is written as 2^63 and then excluded, since INT64_MAX itself turns into 2^63 where long double
// is no wider than double, and casting 2^63 to int64_t would be undefined.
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

// The low word goes through uint32_t so that its top bit is not spread over the high half: low -1
// with high 0 is 4294967295, not -1. The shift is done on an unsigned value because high may be
// negative; the sign of the pair comes from high alone, so low 0 with high -1 is -4294967296.
int64_t pair64_value(int32_t low, int32_t high) {
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) |
                                static_cast<uint32_t>(low));
}

std::vector<FilterSectionPlace> filter_section_places() {
    std::vector<FilterSectionPlace> places;
    std::map<std::string, uint64_t> offsets;  // for the one-word coefficients
    // All offsets are gathered before the main pass, so the five coefficients of a split section
    // may stand anywhere in the table, even ahead of their B0.
    for (const VariableTableEntry& entry : variable_table) offsets[entry.name] = entry.mapping.offset;

    for (const VariableTableEntry& entry : variable_table) {
        const std::string& name = entry.name;
        if (encoding_of(entry) == Encoding::kFilterSection) {
            const bool array = name.find("_BIQUAD_COEFF_") != std::string::npos;
            // The arrays ending in _5 hold sections 5 to 9 of their group.
            const int first = array && ends_with(name, "_5") ? 5 : 0;
            // Takes whole groups of five words: a count of 25 gives k = 0 to 4, a count of 5 gives
            // one section, and a remainder of fewer than five words gives none.
            for (uint64_t k = 0; 5 * k + 5 <= entry.mapping.count; ++k) {
                // In an array ending in _5, the group k = 2 is section 7.
                const int number = first + static_cast<int>(k);
                FilterSectionPlace place;
                place.label = array ? name + " section " + std::to_string(number) : name;
                place.variable = name;
                // Both numbers stay -1 for a filter that is not part of an array, and a section
                // never carries both. equaliser_sections() and equaliser_section_count() choose
                // the bands by this field alone.
                place.equaliser_band = array && starts_with(name, "EQ_") ? number : -1;
                place.mbdrc_section = array && starts_with(name, "MBDRC_") ? number : -1;
                // The index counts words and the offset counts bytes, hence the 4: group k = 2
                // takes its b0 from 40 bytes into the array and its a2 from 56.
                for (int c = 0; c < 5; ++c) place.offsets[c] = entry.mapping.offset + 4 * (5 * k + c);
                places.push_back(place);
            }
            continue;
        }
        for (const char* prefix : kSplitSectionPrefixes) {
            // Only the B0 variable starts a section, which gives one place per set, at B0's
            // position in the table. The whole name is compared, so SIG_DECI_FILT_ and
            // SIG_DECI_FILT2_ cannot be mixed up.
            if (name != std::string(prefix) + "B0") continue;
            FilterSectionPlace place;
            place.label = prefix;
            place.variable = name;
            place.equaliser_band = -1;
            place.mbdrc_section = -1;
            bool complete = true;
            for (int c = 0; c < 5; ++c) {
                const auto found = offsets.find(prefix + std::string(kCoefficientSuffixes[c]));
                // Once a coefficient is missing, complete stays false, which keeps found from
                // being read at the end of the map. A set with a coefficient missing gives no
                // place at all rather than one with unset offsets.
                complete = complete && found != offsets.end();
                if (complete) place.offsets[c] = found->second;
            }
            if (complete) places.push_back(place);
        }
    }
    return places;
}

int32_t word_at(const uint8_t* block, uint64_t offset) {
    int32_t word;
    // Copied rather than read through a cast pointer, as the block is plain bytes with no promise
    // of alignment. The word is in the machine's own byte order. The offset is not checked: offset
    // + 4 must lie within the block.
    memcpy(&word, block + offset, sizeof(word));
    return word;
}

// Goes through the five offsets one by one because the words of a split section need not be next
// to each other.
SectionWords section_words_at(const uint8_t* block, const FilterSectionPlace& place) {
    SectionWords words;
    for (int i = 0; i < 5; ++i) words[i] = word_at(block, place.offsets[i]);
    return words;
}

// For a section known to be contiguous: it reads the 20 bytes from offset on, and all of them must
// lie in the block.
SectionWords section_words_at(const uint8_t* block, uint64_t offset) {
    SectionWords words;
    for (int i = 0; i < 5; ++i) words[i] = word_at(block, offset + 4 * i);
    return words;
}

// Returns every band the arrays hold, whatever EQ_NBANDS says; equaliser_bands_in_use() tells how
// many of them count. Nothing is sorted, so the band order rests on the table listing the _0 array
// before the _5 array.
std::vector<SectionWords> equaliser_sections(const uint8_t* block) {
    std::vector<SectionWords> sections;
    for (const FilterSectionPlace& place : filter_section_places()) {
        if (place.equaliser_band >= 0) sections.push_back(section_words_at(block, place));
    }
    return sections;
}

int equaliser_section_count() {
    // Counted once, because it depends on the layout and not on a block's contents. The comparison
    // adds 1 for a band and 0 for any other section.
    static const int count = [] {
        int sections = 0;
        for (const FilterSectionPlace& place : filter_section_places()) sections += place.equaliser_band >= 0;
        return sections;
    }();
    return count;
}

int equaliser_bands_in_use(const uint8_t* block) {
    // With ten sections in the layout, a count word of 12 gives 10, -3 gives 0 and 4 stays 4. The
    // offset comes from ParamBlock, so block must be laid out as that struct.
    return std::clamp(word_at(block, offsetof(ParamBlock, EQ_NBANDS)), 0, equaliser_section_count());
}
