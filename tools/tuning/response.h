// The response of the block's second-order sections: the one model that plot, fit, the
// rules and the studio draw, fit and judge with. A section's response at a frequency, the
// equaliser's cascade of its bands in use, and the tools' frequency grids.
//
// Every dB here comes from |H(e^jw)|^2 written with cos w and cos 2w, from the functions
// of portable_math.h, built without floating-point contraction: a fit's search amplifies
// a last-bit difference into another design, so the same bits on every target.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "encoding.h"

constexpr double kBlockSampleRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;

// w = 2 pi f / fs of a frequency in Hz at the block's rate, and back.
inline double radians_of(double hertz) { return 2 * kPi * hertz / kBlockSampleRate; }
inline double hertz_of_radians(double radians) { return radians * kBlockSampleRate / (2 * kPi); }

// A section's coefficients as real numbers: (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
struct Biquad {
    double b0, b1, b2, a1, a2;
};
Biquad biquad_of(const SectionWords& words);

// Frequencies with cos w and cos 2w at each, worked out once for every response on them.
struct FrequencyGrid {
    std::vector<double> hz, cos_w, cos_2w;
    FrequencyGrid() = default;
    explicit FrequencyGrid(std::vector<double> frequencies);
    size_t size() const { return hz.size(); }
};

// The tools need two grids, both log-spaced from 20 Hz to 24 kHz. The display grid (481
// points, 47 an octave) is where a curve is drawn and a measurement is read: plot, the
// studio, measurements, targets, predictions and a fit's error. A gain may peak between
// its points, so a limit on the cascade is checked on the check grid, four times finer
// (1921 points, every display point among them): a fit's boost limit and the rules'
// boost budget. Every point of a grid of n points is the point 2k of one of 2n - 1, bit
// for bit, so a search may take every other display point and stay on the same grid.
const FrequencyGrid& display_grid();
const FrequencyGrid& check_grid();

// |H|^2 = (n0 + n1 cos w + n2 cos 2w) / (d0 + d1 cos w + d2 cos 2w): the form in which a
// section is judged at thousands of frequencies without a sine or a cosine each.
struct SectionPower {
    double n0, n1, n2, d0, d1, d2;
    explicit SectionPower(const Biquad& section);

    // |H|^2 at a point of a grid; rounding can take a zero just below 0, which is 0.
    double at(double cos_w, double cos_2w) const;
    // The same at any frequency, from c = cos w alone (cos 2w = 2c^2 - 1).
    double at_cosine(double c) const { return at(c, 2 * c * c - 1); }
    // Where |H|^2 is stationary in c, within [-1, 1]: at most two cosines, appended.
    void stationary_cosines(std::vector<double>* cosines) const;
};

// H(e^jw) itself, for a caller that needs the phase as well.
std::complex<double> section_response(const Biquad& section, double hertz);

// 20 log10 |H| at a frequency; -300 dB where the section passes nothing, so that a sum of
// dB stays a number.
double section_db(const Biquad& section, double hertz);

// The same at every point of a grid: into out (grid.size() values), or as a vector.
void section_db(const Biquad& section, const FrequencyGrid& grid, double* out);
std::vector<double> section_db(const Biquad& section, const FrequencyGrid& grid);

// The index of the section that gives the most dB at a frequency, the first of those that
// give as much; 0 for no sections.
size_t loudest_section_at(const std::vector<SectionWords>& sections, double hertz);

// The dB of the cascade of sections at every point of grid: the sum of theirs, or
// -infinity everywhere when one of them is all zeros (it passes nothing at all).
std::vector<double> cascade_db(const std::vector<SectionWords>& sections, const FrequencyGrid& grid);

// The equaliser's sections in use in block: bands 0 to equaliser_bands_in_use(block) - 1.
std::vector<SectionWords> sections_in_use(const uint8_t* block);

// cascade_db of the sections in use.
std::vector<double> cascade_in_use_db(const uint8_t* block, const FrequencyGrid& grid);
