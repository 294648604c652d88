/*
 * Chooses how a variable's words are shown from its name alone, and turns raw words into fractions
 * and decibels. The choice is a chain of tests, first match wins: exact names and prefixes stand
 * before the general suffixes, and a name that matches nothing is a fraction. The conversions do
 * not check the encoding, so the caller has to pick the one that fits.
 */
#include "encoding.h"

#include <cmath>
#include <cstring>

namespace {

// The size test guards the subtraction, which would wrap round for a name shorter than the suffix.
bool ends_with(const std::string& s, const char* suffix) {
    size_t n = strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// compare cuts the range to the length of s, so a name shorter than the prefix is unequal and does
// not throw.
bool starts_with(const std::string& s, const char* prefix) {
    return s.compare(0, strlen(prefix), prefix) == 0;
}

bool one_of(const std::string& s, std::initializer_list<const char*> names) {
    for (const char* n : names) {
        if (s == n) return true;
    }
    return false;
}

}  // namespace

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
    // Tested before the suffixes, so that a name with one of these prefixes stays a fraction even
    // if it ends in _L or _R.
    for (const char* prefix :
         {"PIL_FILT_PARAM_", "SIG_FILT_PARAM_", "DECI_FILT_PARAM_", "SIG_DECI_FILT_", "SIG_DECI_FILT2_"}) {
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
        // Only the end of the name counts: _RMS does not match a name ending in _RMS_0, hence both
        // are listed.
        if (ends_with(name, suffix)) return Encoding::kInteger;
    }
    // Whole names, because the last return would show them as fractions: a SAMPLE_RATE of 48000
    // would read 0.00286102.
    if (one_of(name, {"DELAY_EST_DIFF_SMPLS", "TONE_DET_LOG2_DEV", "DCR_EST_CVG_THRES1",
                      "MODE_SEL_DMG", "MUL_ONE", "T0", "ALPHA_SPEAKER", "MAX_TEMPERATURE",
                      "DECI_RATIO", "INPUT_GAIN", "SINGLE_TONE_UPDATE", "SAMPLE_RATE",
                      "MONITOR_DATA", "CHIP_REV", "BYPASS_LIB", "VO_THR_ERROR", "FLAGS",
                      "VVALIDATION_MAX_PWR", "VVALIDATION_MIN_PWR", "VVALIDATION_PWR_REAL",
                      "PCB_TRACE", "MBDRC_DELAY", "SBDRC_DELAY", "BIG_DATA_DATA", "TONE_DET_MU",
                      "PIL_NORM_FREQ", "MBDRC_OMEGA", "SBDRC_OMEGA"})) {
        return Encoding::kInteger;
    }
    return Encoding::kFraction;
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
    // Reached only by a value outside the enumerators.
    return "?";
}

double fraction_of(int64_t value) { return static_cast<double>(value) / kFractionScale; }

// The fraction is log2 of the ratio: 0x01000000 gives 1.0, a ratio of 2, so about 6.02 dB; 0 gives
// 0 dB.
double decibels_of_log2_level(int32_t value) {
    return 20.0 * std::log10(2.0) * fraction_of(value);
}
