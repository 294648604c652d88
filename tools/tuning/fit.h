// Fitting the equaliser to a measurement: designs for the bands a fit may use, so that
// the measured response plus the equaliser's cascade comes as close to a target as the
// limits allow.
//
// The error at a frequency is measured + cascade - target, less its mean over the fit's
// range: the block has no plain gain, so the target is a shape, set at the level of the
// corrected response over the range (level_offset in target.h). The fit works on the
// display grid (response.h) between the range's ends.
//
// How: bands are placed one at a time where the smoothed error is largest (a peak there,
// or a shelf at an end of the range, whichever allowed type, refined on its own, leaves
// the least error); then every placed band is refined together by damped least squares
// (Levenberg-Marquardt, numeric Jacobian, steps kept inside the limits) on the dB error.
// Each band's frequency lies in the range, its gain within -max_cut to +max_boost and its
// Q in the Q range; rows of the least squares also hold the fitted bands' cascade under
// +max_boost from 20 Hz to 24 kHz, and a last check on the check grid (response.h) scales
// the gains down until it is. The designs are then rounded (frequency to 4 significant
// digits, gain to 0.01 dB towards 0, Q to 3 significant digits) and judged as words.
// The same inputs give the same designs on every target: the code is built without
// floating-point contraction, and nothing depends on timing or addresses.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "filter_design.h"

enum FitType : unsigned { kFitPeak = 1, kFitLowShelf = 2, kFitHighShelf = 4 };

struct FitLimits {
    std::vector<int> bands;  // the equaliser bands the fit sets, rising; the others keep theirs
    double low_hz = 100, high_hz = 10000;
    double max_boost_db = 6, max_cut_db = 12;  // both at or above 0
    double q_low = 0.3, q_high = 8;
    unsigned types = kFitPeak | kFitLowShelf | kFitHighShelf;
};

struct FitError {
    double rms_db = 0;
    double largest_db = 0;  // signed: the error of largest size
    double largest_at_hz = 0;
};

struct FitBand {
    int band;
    FilterDesign design;      // flat when the band could not lower the error
    FitError before, after;   // over the octave around its frequency, within the range
};

struct FitResult {
    std::vector<FitBand> bands;  // one per band of the limits, in their order
    FitError before, after;      // over the range
    std::vector<SectionWords> equaliser;  // the ten sections, the fitted bands set
};

// The limits as the command line and the studio write them. False for text that is not
// such: "2-9", "2,4,6" or "3" (bands 0 to 9, rising, each once); "LOW-HIGH" (two plain
// decimals, parse_decimal in options.h, LOW at most HIGH; *low and *high untouched when
// the text is not such); "peak,lowshelf,highshelf" (any of the three, parted by commas).
bool parse_band_list(const std::string& text, std::vector<int>* bands);
bool parse_span(const std::string& text, double* low, double* high);
bool parse_fit_types(const std::string& text, unsigned* types);

// The bands of the cascade (0 to EQ_NBANDS - 1) of a block; with fittable_only those that
// are not protective (is_protective_section, filter_design.h), which a fit takes by
// default: a high- or low-pass, or coefficients, stay.
std::vector<int> cascade_bands(const uint8_t* block, bool fittable_only);

// The limits' faults: no band, a band outside 0 to 9 or given twice, a range outside
// 20 Hz to 24 kHz or not rising, a Q range not rising or not above 0, a negative boost or
// cut, no type. "" when they are sound.
std::string fit_limits_fault(const FitLimits& limits);

// The fit for a block (PARAM_BLOCK_SIZE bytes). measured_db and target_db are on grid
// (rising). False, with a message, when the limits are unsound, a band of the limits
// lies outside the cascade (EQ_NBANDS), a band kept passes nothing (all zeros), or the
// measurement or the target does not cover the range.
bool fit_equaliser(const uint8_t* block, const std::vector<double>& grid, const std::vector<double>& measured_db,
                   const std::vector<double>& target_db, const FitLimits& limits, FitResult* result,
                   std::string* error);

// The search's stages apart, for the benchmark that sets its refinement beside a
// reference optimiser on the same problem: the error rows' inputs, the limits of each
// band's x = (log2 Hz, dB, log2 Q), and the start, each band placed and refined alone.
// The rows: base + the bands' dB less its mean at each frequency; boost_weight times how
// far the bands' cascade passes max_boost_db at each boost frequency; level_weight times
// sqrt(frequencies) times the mean level the bands add.
struct FitStages {
    std::vector<double> frequency, base, boost_frequency;
    double max_boost_db = 0;
    double lower[3] = {}, upper[3] = {};
    double boost_weight = 0, level_weight = 0;
    std::vector<FilterType> types;
    std::vector<std::array<double, 3>> start;
};
bool fit_stages(const uint8_t* block, const std::vector<double>& grid, const std::vector<double>& measured_db,
                const std::vector<double>& target_db, const FitLimits& limits, FitStages* stages, std::string* error);
// The joint refinement the fit ends with, from the start.
std::vector<std::array<double, 3>> fit_stages_refined(const FitStages& stages);
// The RMS of the level-free error over the range, for bands at x.
double fit_stages_rms(const FitStages& stages, const std::vector<std::array<double, 3>>& x);

// The errors of a fit as lines for a person: over the range before and after, then one
// line per band with its design and the error around it.
std::string fit_report(const FitResult& result, const FitLimits& limits);
