// Second-order filter sections in engineering terms: a design (type, frequency, gain, Q
// or slope) and the five words b0, b1, b2, a1, a2 it stands for in the block, at the
// block's 48 kHz and 24 fraction bits. Designs follow the well-known audio cookbook
// formulas; each coefficient is divided by a0 and rounded to the nearest word, halves to
// even. The block's default equaliser and MBDRC sections are designs of this code.
//
// The text form of a design, one section, words parted by blanks:
//   flat                                  16777216, 0, 0, 0, 0: passes its input
//   peak      F Hz  G dB  Q q             G at F, 0 dB far from it
//   lowshelf  F Hz  G dB  (Q q | slope s) G below F, 0 dB above, G/2 at F
//   highshelf F Hz  G dB  (Q q | slope s) G above F, 0 dB below, G/2 at F
//   lowpass   F Hz  Q q                   -3 dB at F for Q 0.7071
//   highpass  F Hz  Q q
//   bandpass  F Hz  Q q                   0 dB at F
//   notch     F Hz  Q q
//   allpass   F Hz  Q q                   0 dB everywhere, phase turns around F
//   gain      G dB                        G at every frequency: b0 = 10^(G/20), the rest 0
// F may be given in kHz ("1.5 kHz" is "1500 Hz"); a unit may be written against its
// number ("1000Hz", "+2dB"); the fields may come in any order; keywords and units are
// read in any case. Q and slope are above 0, and F above 0 Hz and below 24 kHz.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "encoding.h"
#include "response.h"

enum class FilterType { kFlat, kPeak, kLowShelf, kHighShelf, kLowPass, kHighPass, kBandPass,
                        kNotch, kAllPass, kGain };

// What each type of design is written with: its keyword (the first word of its text
// form), whether it takes a frequency (and with it a Q), whether it takes a gain, and
// whether it is a shelf (a slope may stand for its Q).
struct FilterTypeTraits {
    FilterType type;
    const char* keyword;
    bool has_frequency;
    bool has_gain;
    bool is_shelf;
};

// Every type, in the order of FilterType, so that traits_of(type) is its entry.
const std::vector<FilterTypeTraits>& filter_types();
const FilterTypeTraits& traits_of(FilterType type);

struct FilterDesign {
    FilterType type = FilterType::kFlat;
    double frequency = 0;  // Hz; every type but flat and gain
    double gain_db = 0;    // peak, shelves and gain
    double q = 0;          // every type with a frequency; a shelf has a Q or a slope, 0 for the other
    double slope = 0;      // shelves given by slope
};

// Whether the poles of 1 + a1 z^-1 + a2 z^-2 lie strictly inside the unit circle:
// |a2| < 1 and |a1| < 1 + a2, in whole words.
bool section_is_stable(const SectionWords& words);

// The design a text names, syntax only: the values are checked by design_words. False,
// with *design unspecified, and a message that a caller puts after "UNITS:LINE: ".
bool parse_design(std::string_view text, FilterDesign* design, std::string* message);

// A design in its text form, such as "peak 1 kHz +2 dB Q 1.4": frequencies from 1 kHz
// on in kHz, each number in the fewest digits that read back to the same double, so that
// parse_design gives back the very same design.
std::string design_text(const FilterDesign& design);

// The words of a design. False, with *words untouched and a message, when the design
// cannot be a section of the block: a frequency at or below 0 Hz or at or above the
// Nyquist frequency, a Q or slope at or below 0, a shelf slope too steep for its gain, a
// coefficient beyond what a word holds (-128 to just below 128), or poles on or outside
// the unit circle once the coefficients are rounded; a gain whose b0 rounds to 0 (below
// about -150.5 dB: the section would pass nothing).
bool design_words(const FilterDesign& design, SectionWords* words, std::string* message);

// Whether words are exactly, word for word, what some design encodes; if so *design is
// one (the simplest found: fewest digits) whose text form reads back to the same words.
// False for words that no design gives, all zeros among them; those stay coefficients.
bool design_of_words(const SectionWords& words, FilterDesign* design);

// Whether a section protects the speaker as a tuning meant it to: it holds anything but a
// flat, peak or shelf design (a high- or low-pass, a notch, a band-pass, an all-pass, or
// coefficients that no design gives). A fit keeps such a band unless it is named, and a
// release lists such bands that changed.
bool is_protective_section(const SectionWords& words);

// The coefficients of a design before they are rounded to words, for a search that
// moves a design in steps finer than a word (a fit): from the functions of
// portable_math.h, so the same bits on every target. The values are not checked: give
// a frequency inside (0, 24 kHz), a Q above 0, and a shelf by Q.
Biquad design_biquad(const FilterDesign& design);

// The fewest digits, in fixed notation, that read back to the same double ("0", never "-0").
std::string shortest_text(double value);
