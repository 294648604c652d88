// Fitting the equaliser to a measurement: designs for the bands a fit may use, so that
// the measured response plus the equaliser's cascade comes as close to a target as the
// limits allow.
//
// The block has no plain gain, so the cascade's own level is the loudness: the target is
// a shape, set at a level, and the error counts from there. The level of a curve is its
// median over the fit's range (a rolled-off band drags a mean down, and a median not);
// the target's is the measurement's, or the level the limits name. The error at a
// frequency is measured + cascade - target. The fit works on the display grid
// (response.h) between the range's ends.
//
// How: bands are placed one at a time where the smoothed error is largest (a peak there,
// or a shelf at an end of the range, whichever allowed type, refined on its own, leaves
// the least error); then every placed band is refined together by damped least squares
// (Levenberg-Marquardt, numeric Jacobian of relative step, a parameter at a bound that
// the descent pushes past it held there for the step) on the dB error, to a local
// minimum. Each band's frequency lies in the range, its gain within -max_cut to
// +max_boost and its Q in the Q range; rows of the least squares also hold the fitted
// bands' cascade under its ceiling from 20 Hz to 24 kHz (fit_ceiling_db). The designs
// are rounded (frequency to 4 significant digits, gain to 0.01 dB towards 0, Q to 3
// significant digits) and checked on the check grid (response.h): where they pass the
// ceiling, it is lowered by as much and the bands refined again, and what still passes
// it has its gains scaled down until it holds.
// With the speaker the mode plays, the fit keeps what excursion-over-xmax judges: where the
// cone of the cascade in use would pass Xmax, that cascade lifts it at most the excursion
// budget over a flat cascade's. The fit without that ceiling is kept when it holds it;
// otherwise the bands are fitted again under the tighter ceiling, and the result says
// where it held them back.
// The same inputs give the same designs on every target: the code is built without
// floating-point contraction, and nothing depends on timing or addresses.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "filter_design.h"
#include "response.h"
#include "speaker_profile.h"

enum FitType : unsigned { kFitPeak = 1, kFitLowShelf = 2, kFitHighShelf = 4 };

struct FitLimits {
    std::vector<int> bands;  // the equaliser bands the fit sets, rising; the others keep theirs
    double low_hz = 100, high_hz = 10000;
    double max_boost_db = 6, max_cut_db = 12;  // both at or above 0
    double q_low = 0.3, q_high = 8;
    unsigned types = kFitPeak | kFitLowShelf | kFitHighShelf;
    std::optional<double> level_db;  // the target's level, in the measurement's dB; unset: the measurement's
    // The speaker of the mode (not owned; null: none), and excursion-over-xmax's budget in
    // dB, from 0 up (RuleOptions): with one, the ceiling of fit_ceiling_db holds it too.
    const SpeakerProfile* speaker = nullptr;
    double excursion_budget_db = 3;
};

// The levels of a fit, in dB: the measurement's and the target's over the range, and what
// the fit changes the cascade by (after less before) at 1 kHz and on average over the range.
struct FitLevel {
    double measured_db = 0, target_db = 0;
    double change_at_1khz_db = 0, mean_change_db = 0;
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

// Where a speaker's ceiling held the fitted bands back: the point of the check grid at
// which the fit without it passes it most, and the band that gives most there with it.
struct FitHeldBack {
    double at_hz = 0;
    int band = 0;
    double ceiling_db = 0;               // the most the fitted bands may add there
    double with_db = 0, without_db = 0;  // what they add there, with the ceiling and without
    FitError without;                    // the error over the range without it
};

struct FitResult {
    std::vector<FitBand> bands;  // one per band of the limits, in their order
    FitError before, after;      // over the range
    FitLevel level;
    std::vector<SectionWords> equaliser;  // the ten sections, the fitted bands set
    std::optional<FitHeldBack> held_back;  // with a speaker whose ceiling held the bands back
};

// The limits as the command line and the studio write them (a LOW-HIGH range is
// parse_decimal_range's, options.h). False for text that is not such: "2-9", "2,4,6" or
// "3" (bands 0 to 9, rising, each once); "peak,lowshelf,highshelf" (any of the three,
// parted by commas).
bool parse_band_list(const std::string& text, std::vector<int>* bands);
bool parse_fit_types(const std::string& text, unsigned* types);

// The bands of the cascade (0 to EQ_NBANDS - 1) of a block; with fittable_only those that
// are not protective (is_protective_section, filter_design.h), which a fit takes by
// default: a high- or low-pass, or coefficients, stay.
std::vector<int> cascade_bands(const uint8_t* block, bool fittable_only);

// The limits' faults: no band, a band outside 0 to 9 or given twice, a range outside
// 20 Hz to 24 kHz or not rising, a Q range not rising or not above 0, a negative boost or
// cut, no type, a level beyond +-1000 dB, an excursion budget (with a speaker) that is not
// a number from 0 up. "" when they are sound.
std::string fit_limits_fault(const FitLimits& limits);

// The most the fitted bands together may add at each frequency of grid: max_boost_db,
// counted from 0 dB and from the target's level alike, so lower by as much as the
// target's level lies below the measurement's; with limits.speaker, also no more than
// keeps the cascade in use, the bands kept (the sections in use with the fitted ones
// flat) and the fitted bands, where excursion-over-xmax finds nothing: at most the
// excursion budget over a flat cascade, less what the kept bands add, where the cone
// would pass Xmax (from the curves of speaker_prediction.h, at the profile's level).
std::vector<double> fit_ceiling_db(const FitLimits& limits, double measured_level_db, double target_level_db,
                                   const std::vector<SectionWords>& kept, const FrequencyGrid& grid);

// The fit for a block (PARAM_BLOCK_SIZE bytes). measured_db and target_db are on grid
// (rising). False, with a message, when the limits are unsound, a band of the limits
// lies outside the cascade (EQ_NBANDS), a band kept passes nothing (all zeros), the
// measurement or the target does not cover the range, or the target's level lies more
// than max_boost_db below the measurement's (the ceiling below 0 dB: the bands would have
// to cut every frequency from 20 Hz to 24 kHz), or, with a speaker, the bands kept alone
// already drive its cone past what excursion-over-xmax allows.
bool fit_equaliser(const uint8_t* block, const std::vector<double>& grid, const std::vector<double>& measured_db,
                   const std::vector<double>& target_db, const FitLimits& limits, FitResult* result,
                   std::string* error);

// The search's stages apart, for the references that set its refinement beside another
// optimiser on the same problem (bench/fit_reference.py): the error rows' inputs, the
// limits of each band's x = (log2 Hz, dB, log2 Q), and a start. The rows: base + the
// bands' dB at each frequency; boost_weight times how far the bands' cascade passes the
// ceiling at each boost frequency. step is the Jacobian's: h = step * max(1, |x|), the
// sign of x, turned inwards at a bound.
struct FitStages {
    std::vector<double> frequency, base, boost_frequency, ceiling_db;
    double lower[3] = {}, upper[3] = {};
    double boost_weight = 0, step = 0;
    std::vector<FilterType> types;
    std::vector<std::array<double, 3>> start;
};
// The stages with the start the fit builds: each band placed and refined alone.
bool fit_stages(const uint8_t* block, const std::vector<double>& grid, const std::vector<double>& measured_db,
                const std::vector<double>& target_db, const FitLimits& limits, FitStages* stages, std::string* error);
// The start set to the fit's own result: the bands of result that are not flat.
void fit_stages_from(const FitResult& result, FitStages* stages);
// The joint refinement the fit ends with, from the start.
std::vector<std::array<double, 3>> fit_stages_refined(const FitStages& stages);
// The RMS of the error over the range, for bands at x.
double fit_stages_rms(const FitStages& stages, const std::vector<std::array<double, 3>>& x);
// The stages as JSON, with the start, for the reference to read.
std::string fit_stages_json(const FitStages& stages);

// The errors of a fit as lines for a person: the levels, the error over the range before
// and after, the level change, with a speaker whether its ceiling held the bands back
// (where, by how much, and the error without it), then one line per band with its design
// and the error around it.
std::string fit_report(const FitResult& result, const FitLimits& limits);
