/*
 * Turns a measured impedance curve into driver parameters. Parsed points go to a routine that
 * reads starting values straight off the resonance peak, and a damped least-squares search then
 * refines these and keeps the result of lowest cost. The search moves a plain vector of
 * logarithms; one pair of functions converts between that vector and a Driver, so both must agree
 * on its order. Nothing is kept between calls.
 */
#include "impedance.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "columns.h"
#include "least_squares.h"
#include "response.h"

namespace {

const PointValue kImpedanceColumn = {"impedance", "ohm", "an impedance in ohms", "an impedance curve",
                                    {"impedance", "z", "ohm", "ohms", "magnitude", "mag", "value"}, 0, 1e6, true};

// Brings a phase difference to the nearest turn: a model at -10 degrees against a measured 350
// differs by -360, which becomes 0 and not a full turn of error.
double wrapped(double radians) { return std::remainder(radians, 2 * kPi); }

double radians_of_degrees(double degrees) { return degrees * kPi / 180; }

}  // namespace

bool parse_impedance(std::string_view text, const std::string& label, ImpedanceCurve* curve, std::string* error) {
    ColumnPoints points;
    // The curve is assigned after the read has succeeded, so a refused text leaves the caller's
    // curve as it was.
    if (!read_column_points(text, label, kImpedanceColumn, &points, error)) return false;
    *curve = {std::move(points.frequency), std::move(points.value), std::move(points.phase)};
    return true;
}

// Logarithms let the search step freely while the values exp gives back stay positive. Each
// parameter must be above 0 here. The mass is not stored, so a round trip loses it.
std::vector<double> impedance_parameters(const Driver& d) {
    std::vector<double> x = {std::log(d.re_ohm), std::log(d.fs_hz), std::log(d.qms), std::log(d.qes),
                             std::log(d.le_h)};
    if (d.inductance == Inductance::kLossy) {
        x.push_back(std::log(d.l2_h));
        x.push_back(std::log(d.r2_ohm));
    }
    return x;
}

// Expects x in the order impedance_parameters writes: five entries, or seven for the lossy
// inductance.
Driver driver_of_parameters(Inductance inductance, const std::vector<double>& x) {
    Driver d;
    d.inductance = inductance;
    d.re_ohm = std::exp(x[0]);
    d.fs_hz = std::exp(x[1]);
    d.qms = std::exp(x[2]);
    d.qes = std::exp(x[3]);
    d.le_h = std::exp(x[4]);
    if (inductance == Inductance::kLossy) {
        d.l2_h = std::exp(x[5]);
        d.r2_ohm = std::exp(x[6]);
    }
    d.mms_kg = 1;  // the impedance does not depend on it
    return d;
}

void impedance_residuals(const ImpedanceCurve& curve, Inductance inductance, const std::vector<double>& x,
                         std::vector<double>* r) {
    const Driver d = driver_of_parameters(inductance, x);
    const bool phase = !curve.phase.empty();
    // With a phase the vector holds all magnitudes first, then all phases, n of each. Both are
    // relative sizes of like scale: 1 % in |Z| weighs about as much as 0.01 rad, or 0.57 degrees.
    r->resize(curve.frequency.size() * (phase ? 2 : 1));
    for (size_t i = 0; i < curve.frequency.size(); ++i) {
        const std::complex<double> z = speaker_impedance(d, curve.frequency[i]);
        (*r)[i] = std::log(std::abs(z) / curve.ohm[i]);
        if (phase) (*r)[curve.frequency.size() + i] = wrapped(std::arg(z) - radians_of_degrees(curve.phase[i]));
    }
}

// Needs a curve of at least one point, since the last element is read before any check.
std::vector<std::vector<double>> impedance_fit_starts(const ImpedanceCurve& c, Inductance inductance,
                                                      std::string* error) {
    const size_t n = c.frequency.size();
    const bool phase = !c.phase.empty();
    // The resonance is the highest peak with a fall after it, to the geometric mean of it
    // and the lowest |Z|: the inductive rise climbs to the highest frequency, and in a
    // woofer it can climb above the resonance.
    const size_t lowest = static_cast<size_t>(std::min_element(c.ohm.begin(), c.ohm.end()) - c.ohm.begin());
    std::vector<double> least_after(n);
    least_after[n - 1] = c.ohm[n - 1];
    for (size_t i = n - 1; i-- > 0;) least_after[i] = std::min(c.ohm[i], least_after[i + 1]);
    size_t peak = 0;
    for (size_t i = 1; i + 1 < n; ++i) {
        // With a candidate of 54 ohm and a lowest value of 6, the curve must fall to sqrt(54 * 6)
        // = 18 ohm or less somewhere after it.
        bool local = least_after[i + 1] <= std::sqrt(c.ohm[i] * c.ohm[lowest]);
        // The candidate must also be no lower than its neighbours up to two points either side, so
        // a one-point ripple on a slope does not pass.
        for (size_t k = i >= 2 ? i - 2 : 0; k <= std::min(n - 1, i + 2); ++k) local = local && c.ohm[k] <= c.ohm[i];
        if (local && (peak == 0 || c.ohm[i] > c.ohm[peak])) peak = i;
    }
    const double re = phase ? c.ohm[lowest] * std::cos(radians_of_degrees(c.phase[lowest])) : c.ohm[lowest];
    const double zmax = c.ohm[peak], r0 = zmax / re;
    // Index 0 is never a candidate, so it stands for no peak. The ratio test keeps r0 - 1 above
    // 0.1, which the division for Qes relies on; written negated, it turns away a NaN too.
    if (peak == 0 || !(r0 > 1.1)) {
        *error = "no resonance: no peak of the impedance stands above its lowest value with a fall after it";
        return {};
    }
    // The width of the peak where |Z| = sqrt(Zmax Re), straight lines between points.
    const double level = std::sqrt(zmax * re);
    size_t below = peak, above = peak;
    while (below > 0 && c.ohm[below] > level) --below;
    while (above + 1 < n && c.ohm[above] > level) ++above;
    // A walk that ran into an end of the data while still above the level has no crossing to
    // interpolate.
    if (c.ohm[below] > level || c.ohm[above] > level) {
        *error = "no resonance: the impedance peak is not whole within the measured frequencies";
        return {};
    }
    // Interpolates ohms linearly over log frequency: from 10 ohm at 100 Hz to 20 ohm at 121 Hz, a
    // level of 15 gives t = 0.5 and 110 Hz. The ends straddle the level, so the divisor is not 0.
    auto crossing = [&](size_t a, size_t b) {
        const double t = (level - c.ohm[a]) / (c.ohm[b] - c.ohm[a]);
        return c.frequency[a] * std::pow(c.frequency[b] / c.frequency[a], t);
    };
    const double f1 = crossing(below, below + 1), f2 = crossing(above - 1, above);
    const double fs = std::sqrt(f1 * f2);
    // For Re 6, peak 54 and crossings at 40 and 62.5 Hz: r0 = 9, fs = 50, Qms = 50 * 3 / 22.5 =
    // 6.67 and Qes = 6.67 / 8 = 0.83.
    const double qms = fs * std::sqrt(r0) / (f2 - f1);
    const double qes = qms / (r0 - 1);
    // The reactance at the top, less what Re takes of |Z| when there is no phase.
    const double top = c.frequency[n - 1];
    const double reactance = phase ? c.ohm[n - 1] * std::sin(radians_of_degrees(c.phase[n - 1]))
                                   : std::sqrt(std::max(c.ohm[n - 1] * c.ohm[n - 1] - re * re, 0.0));
    // The floor keeps the logarithm finite when the reactance at the top is zero or, with a
    // negative phase, capacitive.
    const double le = std::max(reactance / (2 * kPi * top), 1e-7);
    Driver d;
    d.re_ohm = re;
    d.fs_hz = fs;
    d.qms = qms;
    d.qes = qes;
    d.le_h = le;
    d.inductance = inductance;
    std::vector<std::vector<double>> starts;
    if (inductance == Inductance::kPlain) {
        starts.push_back(impedance_parameters(d));
        return starts;
    }
    // Twelve starts, as one could settle in a poor local minimum. With le 1 mH and top 20 kHz, the
    // first has Le 0.3 mH, L2 0.5 mH and R2 3.14 ohm, a corner at 1 kHz.
    for (const double share : {0.3, 0.7}) {
        for (const double l2 : {0.5, 2.0}) {
            for (const double corner : {0.05, 0.3, 1.0}) {
                d.le_h = le * share;
                d.l2_h = le * l2;
                d.r2_ohm = 2 * kPi * top * corner * d.l2_h;  // L2's corner at a share of the top frequency
                starts.push_back(impedance_parameters(d));
            }
        }
    }
    return starts;
}

bool fit_impedance(const ImpedanceCurve& curve, Inductance inductance, ImpedanceFit* fit, std::string* error) {
    const std::vector<std::vector<double>> starts = impedance_fit_starts(curve, inductance, error);
    if (starts.empty()) return false;
    const Residuals residuals = [&](const std::vector<double>& x, std::vector<double>* r) {
        impedance_residuals(curve, inductance, x, r);
    };
    LeastSquaresResult best;
    best.cost = INFINITY;
    for (const std::vector<double>& start : starts) {
        LeastSquaresResult result = least_squares(residuals, start);
        // A NaN cost compares false and so cannot replace the best; on a tie the earlier start
        // stays.
        if (result.cost < best.cost) best = std::move(result);
    }
    if (!std::isfinite(best.cost)) {
        *error = "the fit found no model that gives this impedance";
        return false;
    }
    ImpedanceFit out;
    out.driver = driver_of_parameters(inductance, best.x);
    out.cost = best.cost;
    // The cost mixes magnitude and phase, so the errors are computed again from the chosen driver
    // in units a reader knows. Without a phase the degrees sum stays 0.
    double db = 0, degrees = 0;
    const size_t n = curve.frequency.size();
    for (size_t i = 0; i < n; ++i) {
        const std::complex<double> z = speaker_impedance(out.driver, curve.frequency[i]);
        const double e = 20 * std::log10(std::abs(z) / curve.ohm[i]);
        db += e * e;
        if (!curve.phase.empty()) {
            const double p = wrapped(std::arg(z) - radians_of_degrees(curve.phase[i])) * 180 / kPi;
            degrees += p * p;
        }
    }
    out.rms_db = std::sqrt(db / static_cast<double>(n));
    out.rms_degrees = std::sqrt(degrees / static_cast<double>(n));
    *fit = out;
    return true;
}
