/*
 * Computes magnitude responses of second-order sections in dB, by way of |H|^2 as a ratio of two
 * cosine polynomials whose six coefficients are worked out once for a section. Words become a
 * Biquad, then a SectionPower, then dB, and the cascade functions add those dB up. A FrequencyGrid
 * carries the cosines, so that a section on a grid costs no trigonometry. The two shared grids are
 * built on first use and stay constant afterwards.
 */
#include "response.h"

#include <cmath>
#include <utility>

#include "portable_math.h"

namespace {

constexpr double kLowest = 20.0;
constexpr double kHighest = 24000.0;
constexpr int kDisplayPoints = 481;
// 4 * 480 + 1 = 1921: display point k is check point 4k, since 4k / 1920 = k / 480.
constexpr int kCheckPoints = 4 * (kDisplayPoints - 1) + 1;

// points frequencies from 20 Hz to 24 kHz, evenly spaced on a log axis.
std::vector<double> log_frequencies(int points) {
    std::vector<double> f(points);
    // points must be at least 2, or the last division is 0 / 0.
    for (int i = 0; i < points; ++i) f[i] = kLowest * portable_exp(portable_log(kHighest / kLowest) * i / (points - 1));
    return f;
}

// What a section passes nothing at is told as this many dB: a number, which sums and
// least squares can work with.
constexpr double kNothingDb = -300;

}  // namespace

Biquad biquad_of(const SectionWords& words) {
    return {fraction_of(words[0]), fraction_of(words[1]), fraction_of(words[2]), fraction_of(words[3]),
            fraction_of(words[4])};
}

FrequencyGrid::FrequencyGrid(std::vector<double> frequencies) : hz(std::move(frequencies)) {
    cos_w.reserve(hz.size());
    cos_2w.reserve(hz.size());
    for (const double f : hz) {
        const double w = radians_of(f);
        cos_w.push_back(portable_cos(w));
        cos_2w.push_back(portable_cos(2 * w));
    }
}

const FrequencyGrid& display_grid() {
    static const FrequencyGrid grid(log_frequencies(kDisplayPoints));
    return grid;
}

const FrequencyGrid& check_grid() {
    static const FrequencyGrid grid(log_frequencies(kCheckPoints));
    return grid;
}

// Multiplying H by its conjugate gathers products of equal delay in n0, one delay apart in n1 and
// two apart in n2. For b = (1, -1, 0) that is 2, -2 and 0: a numerator of 0 at cos w = 1 and of 4
// at cos w = -1.
SectionPower::SectionPower(const Biquad& s)
    : n0(s.b0 * s.b0 + s.b1 * s.b1 + s.b2 * s.b2),
      n1(2 * (s.b0 * s.b1 + s.b1 * s.b2)),
      n2(2 * s.b0 * s.b2),
      d0(1 + s.a1 * s.a1 + s.a2 * s.a2),
      d1(2 * (s.a1 + s.a1 * s.a2)),
      d2(2 * s.a2) {}

double SectionPower::at(double cos_w, double cos_2w) const {
    const double numerator = n0 + n1 * cos_w + n2 * cos_2w;
    return numerator > 0 ? numerator / (d0 + d1 * cos_w + d2 * cos_2w) : 0;
}

void SectionPower::stationary_cosines(std::vector<double>* cosines) const {
    // In c: N = (n0 - n2) + n1 c + 2 n2 c^2, D likewise; N'D - ND' is a quadratic in c.
    const double p0 = n0 - n2, p1 = n1, p2 = 2 * n2, q0 = d0 - d2, q1 = d1, q2 = 2 * d2;
    // The cubic terms of N'D and ND' cancel, which leaves these three coefficients.
    const double a = p2 * q1 - p1 * q2, b = 2 * (p2 * q0 - p0 * q2), c = p1 * q0 - p0 * q1;
    double roots[2];
    int found = 0;
    // Without a square term the equation is a line. A flat section has N in proportion to D, so a,
    // b and c all vanish and nothing is appended.
    if (a == 0) {
        if (b != 0) roots[found++] = -c / b;
    } else if (const double discriminant = b * b - 4 * a * c; discriminant >= 0) {
        roots[found++] = (-b + std::sqrt(discriminant)) / (2 * a);
        roots[found++] = (-b - std::sqrt(discriminant)) / (2 * a);
    }
    for (int k = 0; k < found; ++k) {
        if (roots[k] >= -1 && roots[k] <= 1) cosines->push_back(roots[k]);
    }
}

std::complex<double> section_response(const Biquad& s, double hertz) {
    const double w = radians_of(hertz);
    const std::complex<double> z1(portable_cos(w), -portable_sin(w));  // z^-1 on the unit circle
    const std::complex<double> z2 = z1 * z1;
    return (s.b0 + s.b1 * z1 + s.b2 * z2) / (1.0 + s.a1 * z1 + s.a2 * z2);
}

void section_db(const Biquad& section, const FrequencyGrid& grid, double* out) {
    const SectionPower power(section);
    for (size_t i = 0; i < grid.size(); ++i) {
        const double numerator = power.n0 + power.n1 * grid.cos_w[i] + power.n2 * grid.cos_2w[i];
        const double denominator = power.d0 + power.d1 * grid.cos_w[i] + power.d2 * grid.cos_2w[i];
        out[i] = numerator > 0 ? 10 * portable_log10(numerator / denominator) : kNothingDb;
    }
}

std::vector<double> section_db(const Biquad& section, const FrequencyGrid& grid) {
    std::vector<double> out(grid.size());
    section_db(section, grid, out.data());
    return out;
}

double section_db(const Biquad& section, double hertz) {
    double db = 0;
    section_db(section, FrequencyGrid({hertz}), &db);
    return db;
}

size_t loudest_section_at(const std::vector<SectionWords>& sections, double hertz) {
    size_t loudest = 0;
    double most = -INFINITY;
    for (size_t k = 0; k < sections.size(); ++k) {
        const double db = section_db(biquad_of(sections[k]), hertz);
        if (k == 0 || db > most) {
            loudest = k;
            most = db;
        }
    }
    return loudest;
}

std::vector<double> cascade_db(const std::vector<SectionWords>& sections, const FrequencyGrid& grid) {
    std::vector<double> sum(grid.size(), 0.0), one(grid.size());
    for (const SectionWords& words : sections) {
        // Left to section_db, this section would add a finite -300 dB and the sum would pass for a
        // real, very quiet curve.
        if (words == SectionWords{}) return std::vector<double>(grid.size(), -INFINITY);
        section_db(biquad_of(words), grid, one.data());
        for (size_t i = 0; i < sum.size(); ++i) sum[i] += one[i];
    }
    return sum;
}

std::vector<SectionWords> sections_in_use(const uint8_t* block) {
    std::vector<SectionWords> sections = equaliser_sections(block);
    // Only the tail is cut, so index k of the result is still band k, by which callers name a
    // band.
    sections.resize(static_cast<size_t>(equaliser_bands_in_use(block)));
    return sections;
}

std::vector<double> cascade_in_use_db(const uint8_t* block, const FrequencyGrid& grid) {
    return cascade_db(sections_in_use(block), grid);
}
