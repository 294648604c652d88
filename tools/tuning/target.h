// The response a fit aims at: a curve read as a measurement is (measurement.h), or one
// described in words.
//
// The words, clauses parted by commas, in any order, each at most once, keywords and
// units in any case, a unit against its number or apart ("-1dB/oct", "120 Hz"):
//   flat                          0 dB everywhere (alone, or with nothing else to say)
//   tilt T dB/oct                 T dB per octave, through 0 dB at 1 kHz
//   bass B dB below F Hz          a low shelf of B dB: B below F, B/2 at F, 0 above
//   treble B dB above F Hz        a high shelf of B dB: B above F, B/2 at F, 0 below
// F may be given in kHz, and lies above 0 and below 24 kHz; T within +-12 dB/oct and B
// within +-40 dB. The shelves are the equaliser's own shelf designs (slope 1, 48 kHz).
// For example: "tilt -1 dB/oct, bass +6 dB below 120 Hz".
//
// A target carries no level of its own: a fit or a plot moves it so that its median over
// a stated band is the level it is set at (median_level).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "measurement.h"

struct Target {
    std::string description;  // the words, or the file's name
    bool is_curve = false;
    Measurement curve;        // when is_curve
    double tilt_db_per_octave = 0;
    double bass_db = 0, bass_hz = 0;      // no bass shelf when bass_hz is 0
    double treble_db = 0, treble_hz = 0;  // no treble shelf when treble_hz is 0
};

// Whether text is meant as words (its first word is flat, tilt, bass or treble) rather
// than as the name of a curve file.
bool is_target_words(std::string_view text);

// The target text describes. False, with a message, when it breaks the grammar above.
bool parse_target_words(std::string_view text, Target* target, std::string* error);

// The target's dB at each grid frequency; NaN where a curve has no point.
std::vector<double> target_db(const Target& target, const std::vector<double>& grid);

// The level of a curve: its median over the points of grid from low_hz to high_hz where
// it has a value (the mean of the two middle values of an even count); NaN when there is
// none. A median, not a mean: a band that rolls off inside the range drags a mean down.
double median_level(const std::vector<double>& db, const std::vector<double>& grid, double low_hz, double high_hz);