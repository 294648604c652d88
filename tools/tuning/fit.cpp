#include "fit.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "encoding.h"
#include "messages.h"
#include "options.h"
#include "param_block.h"
#include "portable_math.h"
#include "response.h"
#include "speaker_prediction.h"
#include "target.h"
#include "text_scan.h"

namespace {

// Rows that hold the cascade under its ceiling: heavy enough that a boost the error pulls
// on rests within a few hundredths of a dB above it.
constexpr double kBoostWeight = 100;
constexpr int kSmoothing = 3;        // grid points either side: about 1/8 octave in all
// Of the numeric Jacobian, relative: h = kStep * max(1, |x|), as SciPy's diff_step, so
// that the reference in bench/ takes the same differences.
constexpr double kStep = 1e-6;
constexpr int kAloneIterations = 30;
constexpr int kFullIterations = 300;

// A band while it is fitted: its type and x = log2 frequency, gain in dB, log2 Q.
struct Band {
    FilterType type;
    // The logarithms make equal steps equal ratios and keep frequency and Q above 0 whatever step
    // the search takes. For example {10, 3, -0.5} is 1024 Hz, +3 dB, Q 0.7071. Problem::lower and
    // Problem::upper use the same order and units.
    double x[3];
};

// Where the search holds the ceiling: every other point of the display grid, enough for
// rows of the least squares; the designs found are then checked on the check grid.
FrequencyGrid boost_rows_grid() {
    const FrequencyGrid& display = display_grid();
    FrequencyGrid grid;
    for (size_t i = 0; i < display.size(); i += 2) {
        grid.hz.push_back(display.hz[i]);
        grid.cos_w.push_back(display.cos_w[i]);
        grid.cos_2w.push_back(display.cos_2w[i]);
    }
    return grid;
}

struct Problem {
    FrequencyGrid range;          // the fit's range
    FrequencyGrid whole;          // 20 Hz to 24 kHz, where the ceiling holds
    std::vector<double> base;     // measured + kept bands - target at its level, over the range
    std::vector<double> ceiling;  // at each point of whole
    double lower[3], upper[3];
};

// Back from search units to a design. The slope stays 0 because design_biquad takes a shelf by its
// Q.
FilterDesign design_of(const Band& band) {
    return {band.type, portable_exp2(band.x[0]), band.x[1], portable_exp2(band.x[2]), 0};
}

void band_response(const Band& band, const FrequencyGrid& grid, std::vector<double>* out) {
    out->resize(grid.size());
    section_db(design_biquad(design_of(band)), grid, out->data());
}

// Each band's response over the range and over the whole grid, and their sums.
struct State {
    // The responses of each band are kept beside the sums, so that refine can take one band's
    // share out of a sum and put a moved one in.
    std::vector<Band> bands;
    std::vector<std::vector<double>> in_range, in_whole;
    std::vector<double> sum_range, sum_whole;  // sum_range includes the base

    State(const Problem& p, std::vector<Band> b) : bands(std::move(b)) {
        sum_range = p.base;
        sum_whole.assign(p.whole.size(), 0.0);
        for (const Band& band : bands) {
            in_range.emplace_back();
            in_whole.emplace_back();
            band_response(band, p.range, &in_range.back());
            band_response(band, p.whole, &in_whole.back());
            for (size_t i = 0; i < sum_range.size(); ++i) sum_range[i] += in_range.back()[i];
            for (size_t i = 0; i < sum_whole.size(); ++i) sum_whole[i] += in_whole.back()[i];
        }
    }
};

double mean(const std::vector<double>& v) {
    double sum = 0;
    for (const double x : v) sum += x;
    // An empty vector gives 0 instead of dividing by zero.
    return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

void residuals(const Problem& p, const std::vector<double>& range_sum, const std::vector<double>& whole_sum,
               std::vector<double>* r) {
    r->assign(range_sum.begin(), range_sum.end());
    for (size_t i = 0; i < whole_sum.size(); ++i) r->push_back(kBoostWeight * std::max(0.0, whole_sum[i] - p.ceiling[i]));
}

// A plain sum, not a mean, so costs compare only between band sets of the same Problem.
double cost_of(const std::vector<double>& r) {
    double sum = 0;
    for (const double x : r) sum += x * x;
    return sum;
}

// Solves a x = b for a symmetric positive definite a of size n by Cholesky; false when it
// is not positive definite.
bool solve(std::vector<double> a, std::vector<double> b, size_t n, std::vector<double>* x) {
    // Factors A into L times its transpose, column by column, writing L over the lower triangle;
    // entries above the diagonal are not read. Both arguments are copies, so the caller can try
    // again with the same gradient. For A = {4, 2, 2, 5} and b = {8, 12}, L has 2, 1, 2, the
    // forward pass gives {4, 4} and the backward pass x = {1, 2}.
    for (size_t j = 0; j < n; ++j) {
        double d = a[j * n + j];
        for (size_t k = 0; k < j; ++k) d -= a[j * n + k] * a[j * n + k];
        // Written as a negation so that a NaN pivot also counts as not positive definite.
        if (!(d > 0)) return false;
        a[j * n + j] = std::sqrt(d);
        for (size_t i = j + 1; i < n; ++i) {
            double s = a[i * n + j];
            for (size_t k = 0; k < j; ++k) s -= a[i * n + k] * a[j * n + k];
            a[i * n + j] = s / a[j * n + j];
        }
    }
    // Forward substitution, L y = b, with y written over b.
    for (size_t i = 0; i < n; ++i) {
        double s = b[i];
        for (size_t k = 0; k < i; ++k) s -= a[i * n + k] * b[k];
        b[i] = s / a[i * n + i];
    }
    // Backward substitution with the transpose of L, hence the swapped index a[k * n + i]. The
    // condition decrements before the body runs, so i goes from n - 1 down to 0 without an
    // unsigned value having to fall below zero.
    for (size_t i = n; i-- > 0;) {
        double s = b[i];
        for (size_t k = i + 1; k < n; ++k) s -= a[k * n + i] * b[k];
        b[i] = s / a[i * n + i];
    }
    *x = std::move(b);
    return true;
}

// The Jacobian's step at x within [lower, upper]: relative, with the sign of x, turned
// inwards where it would leave the bounds; the difference as the sum rounds it.
double step_at(double x, double lower, double upper) {
    double h = kStep * std::max(1.0, std::fabs(x)) * (x >= 0 ? 1 : -1);
    if ((x + h > upper || x + h < lower) && std::fabs(h) <= std::max(x - lower, upper - x)) h = -h;
    return (x + h) - x;
}

// Levenberg-Marquardt over the parameters of the bands named in active; the others hold.
// A parameter at a bound that the descent would push past it is held there for the step:
// solved free and then clamped, the step would no longer be the one the others need, and
// the search would stall short of the minimum.
void refine(const Problem& p, std::vector<Band>* bands, const std::vector<size_t>& active, int iterations) {
    State state(p, *bands);
    std::vector<double> r;
    residuals(p, state.sum_range, state.sum_whole, &r);
    double cost = cost_of(r);
    const size_t n = 3 * active.size(), rows = r.size(), in_range = p.range.size();
    std::vector<double> jacobian(rows * n), moved_range, moved_whole, shifted_range, shifted_whole, trial_r;
    double damping = 1e-3;
    for (int iteration = 0; iteration < iterations; ++iteration) {
        for (size_t a = 0; a < active.size(); ++a) {
            const size_t b = active[a];
            for (int k = 0; k < 3; ++k) {
                Band moved = state.bands[b];
                const double h = step_at(moved.x[k], p.lower[k], p.upper[k]);
                moved.x[k] += h;
                band_response(moved, p.range, &moved_range);
                band_response(moved, p.whole, &moved_whole);
                shifted_range = state.sum_range;
                shifted_whole = state.sum_whole;
                for (size_t i = 0; i < in_range; ++i) shifted_range[i] += moved_range[i] - state.in_range[b][i];
                for (size_t i = 0; i < shifted_whole.size(); ++i)
                    shifted_whole[i] += moved_whole[i] - state.in_whole[b][i];
                residuals(p, shifted_range, shifted_whole, &trial_r);
                for (size_t i = 0; i < rows; ++i) jacobian[i * n + 3 * a + k] = (trial_r[i] - r[i]) / h;
            }
        }
        std::vector<double> normal(n * n, 0.0), descent(n, 0.0);
        for (size_t i = 0; i < rows; ++i) {
            const double* row = &jacobian[i * n];
            for (size_t c = 0; c < n; ++c) {
                descent[c] -= row[c] * r[i];
                for (size_t d = 0; d <= c; ++d) normal[c * n + d] += row[c] * row[d];
            }
        }
        for (size_t c = 0; c < n; ++c) {
            for (size_t d = c + 1; d < n; ++d) normal[c * n + d] = normal[d * n + c];
        }
        // The parameters free for this step: those not held at a bound by the descent.
        std::vector<size_t> free;
        for (size_t c = 0; c < n; ++c) {
            const int k = static_cast<int>(c % 3);
            const double x = state.bands[active[c / 3]].x[k];
            if (!((x <= p.lower[k] && descent[c] < 0) || (x >= p.upper[k] && descent[c] > 0))) free.push_back(c);
        }
        const size_t m = free.size();
        if (m == 0) break;
        std::vector<double> reduced(m * m), reduced_descent(m);
        for (size_t c = 0; c < m; ++c) {
            reduced_descent[c] = descent[free[c]];
            for (size_t d = 0; d < m; ++d) reduced[c * m + d] = normal[free[c] * n + free[d]];
        }
        bool improved = false;
        for (int attempt = 0; attempt < 16 && !improved; ++attempt) {
            std::vector<double> damped = reduced, step;
            for (size_t c = 0; c < m; ++c) damped[c * m + c] += damping * reduced[c * m + c] + 1e-12;
            if (!solve(damped, reduced_descent, m, &step)) {
                damping *= 4;
                continue;
            }
            std::vector<Band> trial = state.bands;
            for (size_t c = 0; c < m; ++c) {
                const int k = static_cast<int>(free[c] % 3);
                double& x = trial[active[free[c] / 3]].x[k];
                x = std::clamp(x + step[c], p.lower[k], p.upper[k]);
            }
            State next(p, trial);
            residuals(p, next.sum_range, next.sum_whole, &trial_r);
            const double trial_cost = cost_of(trial_r);
            if (trial_cost < cost) {
                const bool converged = cost - trial_cost < 1e-12 * (1 + cost);
                state = std::move(next);
                r = trial_r;
                cost = trial_cost;
                damping = std::max(damping * 0.3, 1e-9);
                improved = true;
                if (converged) iteration = iterations;
            } else {
                damping *= 4;
            }
        }
        if (!improved) break;
    }
    *bands = state.bands;
}

// Recomputes each response from the bands. An empty list is allowed and gives the cost of the base
// alone, the mark the first band has to beat.
double cost_with(const Problem& p, const std::vector<Band>& bands) {
    State state(p, bands);
    std::vector<double> r;
    residuals(p, state.sum_range, state.sum_whole, &r);
    return cost_of(r);
}

// Q of a peak whose bandwidth is octaves wide.
double q_of_octaves(double octaves) {
    // Q = sqrt(2^N) / (2^N - 1) for N octaves: 1 octave gives 1.414, 2 octaves give 0.667. N must
    // be above 0, or the divisor is 0; candidates passes at least 0.05, which gives about 28.9.
    const double ratio = portable_exp2(octaves);
    return std::sqrt(ratio) / (ratio - 1);
}

// A first guess for each allowed type, from the smoothed error.
std::vector<Band> candidates(const Problem& p, const std::vector<double>& error, unsigned types) {
    const size_t n = error.size();
    std::vector<double> smooth(n);
    for (size_t i = 0; i < n; ++i) {
        const size_t from = i >= kSmoothing ? i - kSmoothing : 0, to = std::min(n - 1, i + kSmoothing);
        double sum = 0;
        for (size_t k = from; k <= to; ++k) sum += error[k];
        smooth[i] = sum / static_cast<double>(to - from + 1);
    }
    auto gain = [&](double e) { return std::clamp(-e, p.lower[1], p.upper[1]); };
    auto bounded = [&](int k, double x) { return std::clamp(x, p.lower[k], p.upper[k]); };
    std::vector<Band> out;
    if (types & kFitPeak) {
        // A peak at each of the three largest local extremes, as wide as the error stays
        // above half of it there.
        std::vector<size_t> extremes;
        for (size_t i = 0; i < n; ++i) {
            bool extreme = true;
            for (size_t k = i >= kSmoothing ? i - kSmoothing : 0; k <= std::min(n - 1, i + kSmoothing); ++k) {
                extreme = extreme && (k == i || std::fabs(smooth[k]) < std::fabs(smooth[i]) ||
                                      (std::fabs(smooth[k]) == std::fabs(smooth[i]) && k > i));
            }
            if (extreme) extremes.push_back(i);
        }
        std::stable_sort(extremes.begin(), extremes.end(),
                         [&](size_t a, size_t b) { return std::fabs(smooth[a]) > std::fabs(smooth[b]); });
        if (extremes.size() > 3) extremes.resize(3);
        for (const size_t at : extremes) {
            const double half = smooth[at] / 2;
            size_t left = at, right = at;
            while (left > 0 && smooth[left - 1] * half > half * half) --left;
            while (right + 1 < n && smooth[right + 1] * half > half * half) ++right;
            const double octaves = std::max(portable_log2(p.range.hz[right] / p.range.hz[left]), 0.05);
            out.push_back({FilterType::kPeak, {bounded(0, portable_log2(p.range.hz[at])), gain(smooth[at]),
                                               bounded(2, portable_log2(q_of_octaves(octaves)))}});
        }
    }
    // A shelf at an end: the mean error over the third of an octave there, and its
    // frequency where the error has fallen to half of that.
    for (const bool low : {true, false}) {
        if (!(types & (low ? kFitLowShelf : kFitHighShelf))) continue;
        double sum = 0;
        size_t count = 0;
        for (size_t k = 0; k < n; ++k) {
            const size_t i = low ? k : n - 1 - k;
            if (std::fabs(portable_log2(p.range.hz[i] / p.range.hz[low ? 0 : n - 1])) > 1.0 / 3) break;
            sum += smooth[i];
            ++count;
        }
        const double edge = sum / static_cast<double>(count);
        size_t k = 0;
        while (k + 1 < n && smooth[low ? k : n - 1 - k] * edge > edge * edge / 4) ++k;
        const double f = p.range.hz[low ? k : n - 1 - k];
        out.push_back({low ? FilterType::kLowShelf : FilterType::kHighShelf,
                       {bounded(0, portable_log2(f)), gain(edge), bounded(2, portable_log2(std::sqrt(0.5)))}});
    }
    return out;
}

// The index list that makes refine move each band at once.
std::vector<size_t> all_of(const std::vector<Band>& bands) {
    std::vector<size_t> all(bands.size());
    for (size_t k = 0; k < all.size(); ++k) all[k] = k;
    return all;
}

// The candidate that, refined alone, leaves the least error, added to bands; false when
// none leaves less than cost.
bool add_band(const Problem& p, unsigned types, std::vector<Band>* bands, double cost) {
    // The candidates are drawn from what the present bands leave over, with its mean removed, the
    // same error that residuals puts in its range rows.
    const State state(p, *bands);
    std::vector<double> e = state.sum_range;
    const double level = mean(e);
    for (double& x : e) x -= level;
    std::vector<Band> best;
    // The mark to beat. With a cost of INFINITY the first candidate of finite cost is taken, which
    // fit_equaliser uses to force a replacement.
    double best_cost = cost;
    for (const Band& candidate : candidates(p, e, types)) {
        std::vector<Band> trial = *bands;
        trial.push_back(candidate);
        // Only the new band, the last one, moves; the bands already placed hold still.
        refine(p, &trial, {trial.size() - 1}, kAloneIterations);
        const double trial_cost = cost_with(p, trial);
        // The margin keeps differences of rounding size from counting as an improvement, so the
        // earlier of two practically equal candidates stays.
        if (trial_cost < best_cost * (1 - 1e-9)) {
            best_cost = trial_cost;
            best = trial;
        }
    }
    // Here *bands is still as the caller passed it.
    if (best.empty()) return false;
    *bands = best;
    return true;
}

// The decimal of so many significant digits nearest to value: the C library's decimal
// conversion is exact, so the same on every target.
double round_significant(double value, int digits) {
    char text[64];
    // The format counts digits after the point, hence digits - 1: 1234.56 with 4 digits prints as
    // 1.235e+03 and reads back as 1235.
    snprintf(text, sizeof(text), "%.*e", digits - 1, value);
    return strtod(text, nullptr);
}

// The design written out: the digits a person reads, inside the limits.
FilterDesign rounded(const Band& band, double gain_scale, const FitLimits& limits) {
    FilterDesign d = design_of(band);
    // Clamped after rounding, because rounding can cross a limit: 12346 Hz becomes 12350, beyond a
    // high end of 12346 Hz.
    d.frequency = std::clamp(round_significant(d.frequency, 4), limits.low_hz, limits.high_hz);
    // Truncation goes towards 0 dB, so writing a gain in hundredths does not add boost or cut:
    // 3.019 becomes 3.01 and -2.999 becomes -2.99.
    d.gain_db = std::trunc(d.gain_db * gain_scale * 100) / 100;
    d.q = std::clamp(round_significant(d.q, 3), limits.q_low, limits.q_high);
    return d;
}

// Both ends of the span are included. A span that holds no point gives an RMS of 0.
FitError error_over(const std::vector<double>& f, const std::vector<double>& error, double low, double high) {
    FitError out;
    double sum = 0;
    size_t count = 0;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] < low || f[i] > high) continue;
        sum += error[i] * error[i];
        ++count;
        // Magnitudes decide but the sign is kept, so -3 dB replaces +2 dB and is reported as -3.
        if (std::fabs(error[i]) > std::fabs(out.largest_db)) {
            out.largest_db = error[i];
            out.largest_at_hz = f[i];
        }
    }
    out.rms_db = count > 0 ? std::sqrt(sum / static_cast<double>(count)) : 0;
    return out;
}

// measured + cascade - target, at each point.
std::vector<double> error_of(const std::vector<double>& measured, const std::vector<double>& cascade,
                             const std::vector<double>& target) {
    std::vector<double> e(measured.size());
    for (size_t i = 0; i < e.size(); ++i) e[i] = measured[i] + cascade[i] - target[i];
    return e;
}

// For messages and reports only, as three digits remain: 1234 Hz becomes 1.23 kHz.
std::string hertz_text(double hz) {
    char text[32];
    if (hz >= 1000) snprintf(text, sizeof(text), "%.3g kHz", hz / 1000);
    else snprintf(text, sizeof(text), "%.3g Hz", hz);
    return text;
}

std::string decibels_text(double db) {
    char text[32];
    snprintf(text, sizeof(text), "%.2f dB", db);
    return text;
}

// The largest error is printed with its sign; plus means that the response lies above the target.
std::string error_text(const FitError& e) {
    char text[96];
    snprintf(text, sizeof(text), "RMS %.2f dB, largest %+.2f dB at %s", e.rms_db, e.largest_db,
             hertz_text(e.largest_at_hz).c_str());
    return text;
}

}  // namespace

// Reads single bands and spans, such as "0-2,5" for 0, 1, 2, 5. On false, *bands may hold the part
// read so far.
bool parse_band_list(const std::string& text, std::vector<int>* bands) {
    bands->clear();
    const long top = equaliser_section_count() - 1;
    for (const std::string_view part : comma_parts(text)) {
        const std::string item(part);
        // Without a dash both substr(0, dash) and the second read take the whole item, so a single
        // band becomes a span of one.
        const size_t dash = item.find('-');
        long first = -1, last = -1;
        if (!parse_number(item.substr(0, dash), 0, top, &first) ||
            !parse_number(dash == std::string::npos ? item : item.substr(dash + 1), 0, top, &last) || last < first) {
            return false;
        }
        for (long b = first; b <= last; ++b) {
            // Checked across the parts too, so "3,1" and "1-3,3" are refused. fit_limits_fault
            // requires the same rising order.
            if (!bands->empty() && b <= bands->back()) return false;
            bands->push_back(static_cast<int>(b));
        }
    }
    return !bands->empty();
}

// Unlike the two parsers above, this one leaves its output untouched on false. A repeated type
// only sets its bit again.
bool parse_fit_types(const std::string& text, unsigned* types) {
    unsigned out = 0;
    for (const std::string_view type : comma_parts(text)) {
        const unsigned bit = type == "peak"        ? unsigned{kFitPeak}
                             : type == "lowshelf"  ? unsigned{kFitLowShelf}
                             : type == "highshelf" ? unsigned{kFitHighShelf}
                                                   : 0u;
        if (bit == 0) return false;
        out |= bit;
    }
    *types = out;
    return true;
}

std::vector<int> cascade_bands(const uint8_t* block, bool fittable_only) {
    const int in_use = equaliser_bands_in_use(block);
    const std::vector<SectionWords> sections = equaliser_sections(block);
    std::vector<int> bands;
    for (int b = 0; b < in_use; ++b) {
        if (!fittable_only || !is_protective_section(sections[b])) bands.push_back(b);
    }
    return bands;
}

std::string fit_limits_fault(const FitLimits& l) {
    if (l.bands.empty()) return "no band to fit";
    for (size_t k = 0; k < l.bands.size(); ++k) {
        const int last = equaliser_section_count() - 1;
        if (l.bands[k] < 0 || l.bands[k] > last) {
            return "band " + std::to_string(l.bands[k]) + " is not a band (0 to " + std::to_string(last) + ")";
        }
        if (k > 0 && l.bands[k] <= l.bands[k - 1]) return "the bands are not rising, each once";
    }
    if (!(l.low_hz >= 20 && l.low_hz < l.high_hz && l.high_hz < kBlockSampleRate / 2)) {
        return "the range lies from 20 Hz up to below 24 kHz, its low end below its high end";
    }
    if (!(l.q_low > 0 && l.q_low <= l.q_high && l.q_high <= 100)) return "the Q range lies above 0 and up to 100, rising";
    if (!(l.max_boost_db >= 0 && l.max_boost_db <= 24)) return "the boost limit lies from 0 to 24 dB";
    if (!(l.max_cut_db >= 0 && l.max_cut_db <= 40)) return "the cut limit lies from 0 to 40 dB";
    if ((l.types & (kFitPeak | kFitLowShelf | kFitHighShelf)) == 0) return "no filter type to fit with";
    if (l.level_db && !(std::fabs(*l.level_db) <= 1000)) return "the level lies within +-1000 dB";
    if (l.speaker && !(l.excursion_budget_db >= 0 && l.excursion_budget_db <= 1000)) {
        return "the excursion budget lies from 0 to 1000 dB";
    }
    return "";
}

namespace {

std::vector<double> boost_ceiling_db(const FitLimits& limits, double measured_level_db, double target_level_db,
                                     const FrequencyGrid& grid) {
    return std::vector<double>(grid.size(), limits.max_boost_db + std::min(0.0, target_level_db - measured_level_db));
}

// The speaker's share of the ceiling. excursion-over-xmax finds a point where the cascade
// in use, of gain G over flat, drives the cone past Xmax and G past the budget; so the
// cascade may reach the larger of Xmax over the flat cone and the budget. Of that, the
// kept bands already give what the excursion through them (x) over the flat one says.
std::vector<double> speaker_ceiling_db(const SpeakerProfile& speaker, double budget_db,
                                       const std::vector<SectionWords>& kept, const FrequencyGrid& grid) {
    const SpeakerCurves curves = speaker_curves(kept, speaker, grid);
    std::vector<double> ceiling(grid.size());
    for (size_t i = 0; i < grid.size(); ++i) {
        const double x = curves.excursion_mm[i], flat = curves.flat_excursion_mm[i];
        // A cascade that passes nothing here leaves the fitted bands free.
        ceiling[i] = x > 0 ? std::max(20 * portable_log10(speaker.xmax_mm / x), budget_db - 20 * portable_log10(x / flat))
                           : INFINITY;
    }
    return ceiling;
}

std::vector<double> tighter(std::vector<double> a, const std::vector<double>& b) {
    for (size_t i = 0; i < a.size(); ++i) a[i] = std::min(a[i], b[i]);
    return a;
}

}  // namespace

std::vector<double> fit_ceiling_db(const FitLimits& limits, double measured_level_db, double target_level_db,
                                   const std::vector<SectionWords>& kept, const FrequencyGrid& grid) {
    std::vector<double> ceiling = boost_ceiling_db(limits, measured_level_db, target_level_db, grid);
    if (limits.speaker == nullptr) return ceiling;
    return tighter(std::move(ceiling), speaker_ceiling_db(*limits.speaker, limits.excursion_budget_db, kept, grid));
}

namespace {

// The first count of sections: the bands in use of an equaliser whose words a fit changes.
std::vector<SectionWords> first_sections(const std::vector<SectionWords>& sections, int count) {
    return {sections.begin(), sections.begin() + std::min<std::ptrdiff_t>(count, sections.size())};
}

// What a fit starts from: the problem of its search, and what its report compares (the
// target at its level).
struct Setup {
    Problem p;  // its ceiling fit_ceiling_db's, the speaker's share in it
    int in_use = 0;
    std::vector<SectionWords> equaliser;
    std::vector<SectionWords> kept;  // the sections in use, the fitted ones flat
    std::vector<double> range_f, measured, target;
    FitLevel level;
    // The boost limit's ceiling alone on the rows' grid (p.whole) and on the check grid,
    // and the whole ceiling on the check grid.
    std::vector<double> boost_whole, boost_check, ceiling_check;
};

// The bands kept that give most at hz: the band of the cascade in use that is not fitted.
int kept_band_at(const Setup& setup, const FitLimits& limits, double hz) {
    int most = -1;
    double most_db = -INFINITY;
    for (int b = 0; b < setup.in_use; ++b) {
        if (std::find(limits.bands.begin(), limits.bands.end(), b) != limits.bands.end()) continue;
        const double db = section_db(biquad_of(setup.kept[b]), hz);
        if (db > most_db) {
            most = b;
            most_db = db;
        }
    }
    return most;
}

// Why the bands kept leave the fitted ones no room under the speaker's ceiling at the
// point i of the check grid: they alone drive the cone as excursion-over-xmax finds.
std::string kept_past_speaker(const Setup& setup, const FitLimits& limits, size_t i) {
    const double hz = check_grid().hz[i];
    const FrequencyGrid at(std::vector<double>{hz});
    const int band = kept_band_at(setup, limits, hz);
    return format_text("the bands the fit does not set already drive the cone past Xmax %.3g mm of ",
                       limits.speaker->xmax_mm) +
           limits.speaker->path +
           format_text(" at %s, %+.1f dB over a flat cascade, more than the excursion budget of %.3g dB (band %d "
                       "gives %+.1f dB there): fit band %d too, or allow a larger excursion budget",
                       hertz_text(hz).c_str(), cascade_db(setup.kept, at)[0], limits.excursion_budget_db, band,
                       section_db(biquad_of(setup.kept[band]), hz), band);
}

bool set_up(const uint8_t* block, const std::vector<double>& grid, const std::vector<double>& measured_db,
            const std::vector<double>& target_db, const FitLimits& limits, Setup* setup, std::string* error) {
    if (const std::string fault = fit_limits_fault(limits); !fault.empty()) {
        *error = fault;
        return false;
    }
    const int in_use = setup->in_use = equaliser_bands_in_use(block);
    const std::vector<SectionWords>& equaliser = setup->equaliser = equaliser_sections(block);
    std::vector<bool> fitted(equaliser.size(), false);
    for (const int b : limits.bands) {
        if (b >= in_use) {
            *error = "band " + std::to_string(b) + " lies outside the cascade: EQ_NBANDS is " + std::to_string(in_use) +
                     ", so bands 0 to " + std::to_string(in_use - 1) + " are in use";
            return false;
        }
        fitted[b] = true;
    }
    for (int b = 0; b < in_use; ++b) {
        if (!fitted[b] && equaliser[b] == SectionWords{}) {
            *error = "band " + std::to_string(b) + " is all zeros: the cascade passes nothing";
            return false;
        }
    }
    std::vector<double>& range_f = setup->range_f;
    std::vector<double>& measured = setup->measured;
    std::vector<double>& target = setup->target;
    for (size_t i = 0; i < grid.size(); ++i) {
        if (grid[i] < limits.low_hz || grid[i] > limits.high_hz) continue;
        if (std::isnan(measured_db[i]) || std::isnan(target_db[i])) {
            *error = std::string(std::isnan(measured_db[i]) ? "the measurement" : "the target") + " has no value at " +
                     hertz_text(grid[i]) + ", inside the range " + hertz_text(limits.low_hz) + " to " +
                     hertz_text(limits.high_hz);
            return false;
        }
        range_f.push_back(grid[i]);
        measured.push_back(measured_db[i]);
        target.push_back(target_db[i]);
    }
    if (range_f.size() < 8) {
        *error = "the range holds fewer than 8 points of the grid";
        return false;
    }
    FitLevel& level = setup->level;
    level.measured_db = median_level(measured, range_f, limits.low_hz, limits.high_hz);
    level.target_db = limits.level_db.value_or(level.measured_db);
    const double shift = level.target_db - median_level(target, range_f, limits.low_hz, limits.high_hz);
    for (double& t : target) t += shift;

    Problem& p = setup->p;
    p.range = FrequencyGrid(range_f);
    p.whole = boost_rows_grid();
    setup->boost_whole = boost_ceiling_db(limits, level.measured_db, level.target_db, p.whole);
    if (*std::min_element(setup->boost_whole.begin(), setup->boost_whole.end()) < 0) {
        char text[240];
        snprintf(text, sizeof(text),
                 "the target's level, %.2f dB, lies %.2f dB below the measurement's, more than the boost limit of "
                 "%.2f dB: the fitted bands would have to cut every frequency from 20 Hz to 24 kHz",
                 level.target_db, level.measured_db - level.target_db, limits.max_boost_db);
        *error = text;
        return false;
    }
    std::vector<SectionWords> kept = equaliser;
    for (const int b : limits.bands) kept[b] = kFlatSection;
    setup->kept = first_sections(kept, in_use);
    setup->boost_check = boost_ceiling_db(limits, level.measured_db, level.target_db, check_grid());
    p.ceiling = fit_ceiling_db(limits, level.measured_db, level.target_db, setup->kept, p.whole);
    setup->ceiling_check = fit_ceiling_db(limits, level.measured_db, level.target_db, setup->kept, check_grid());
    // Below 0 dB only where the bands kept alone draw excursion-over-xmax: refused, since
    // the fit's last resort, its designs scaled towards flat, could not hold it.
    const auto lowest = std::min_element(setup->ceiling_check.begin(), setup->ceiling_check.end());
    if (*lowest < 0) {
        *error = kept_past_speaker(*setup, limits, static_cast<size_t>(lowest - setup->ceiling_check.begin()));
        return false;
    }
    const std::vector<double> kept_db = cascade_db(setup->kept, p.range);
    for (size_t i = 0; i < range_f.size(); ++i) p.base.push_back(measured[i] + kept_db[i] - target[i]);
    const double lower[3] = {portable_log2(limits.low_hz), -limits.max_cut_db, portable_log2(limits.q_low)};
    const double upper[3] = {portable_log2(limits.high_hz), limits.max_boost_db, portable_log2(limits.q_high)};
    std::copy(lower, lower + 3, p.lower);
    std::copy(upper, upper + 3, p.upper);
    return true;
}

// Bands placed one at a time where each lowers the error most, each refined alone; with
// joint, all placed so far refined together after each.
std::vector<Band> placed_greedily(const Problem& p, const FitLimits& limits, bool joint) {
    std::vector<Band> placed;
    double cost = cost_with(p, placed);
    while (placed.size() < limits.bands.size()) {
        std::vector<Band> next = placed;
        // Stops early when no candidate lowers the cost, so fewer bands may come back than were
        // allowed.
        if (!add_band(p, limits.types, &next, cost)) break;
        if (joint) refine(p, &next, all_of(next), kFullIterations);
        placed = next;
        // Measured again after the joint refinement, as this is the mark the next band has to
        // beat.
        cost = cost_with(p, placed);
    }
    return placed;
}

// What the fitted bands of a result add at each point of grid.
std::vector<double> fitted_db(const FitResult& result, const FitLimits& limits, const FrequencyGrid& grid) {
    std::vector<SectionWords> fitted;
    for (const int b : limits.bands) fitted.push_back(result.equaliser[b]);
    return cascade_db(fitted, grid);
}

// The fit of setup's problem p, its ceiling on the check grid ceiling.
bool fit_within(const Setup& setup, const Problem& p, const std::vector<double>& ceiling, const FitLimits& limits,
                FitResult* result, std::string* error) {
    const int in_use = setup.in_use;
    const std::vector<SectionWords>& equaliser = setup.equaliser;
    const std::vector<double>& range_f = setup.range_f;
    const std::vector<double>& measured = setup.measured;
    const std::vector<double>& target = setup.target;

    std::vector<Band> placed = placed_greedily(p, limits, true);
    double cost = cost_with(p, placed);
    // Then each band taken out and placed afresh, kept where that lowers the error: a
    // band placed early for a deviation that later bands explain better moves on.
    for (int round = 0; round < 2; ++round) {
        bool moved = false;
        for (size_t k = 0; k < placed.size(); ++k) {
            std::vector<Band> trial = placed;
            trial.erase(trial.begin() + static_cast<std::ptrdiff_t>(k));
            if (!add_band(p, limits.types, &trial, INFINITY)) continue;
            refine(p, &trial, all_of(trial), kFullIterations);
            const double trial_cost = cost_with(p, trial);
            if (trial_cost < cost * (1 - 1e-6)) {
                placed = trial;
                cost = trial_cost;
                moved = true;
            }
        }
        if (!moved) break;
    }

    // The designs as words, the ceiling checked on the check grid.
    auto words_of = [&](double scale, std::vector<SectionWords>* out, std::vector<FilterDesign>* designs) {
        designs->clear();
        out->assign(placed.size(), {});
        for (size_t k = 0; k < placed.size(); ++k) {
            designs->push_back(rounded(placed[k], scale, limits));
            std::string ignored;
            if (!design_words(designs->back(), &(*out)[k], &ignored)) return false;
        }
        return true;
    };
    // How far the cascade of words passes the ceiling, at most; 0 or below when within.
    auto excess = [&](const std::vector<SectionWords>& words) {
        const std::vector<double> c = cascade_db(words, check_grid());
        double most = -INFINITY;
        for (size_t i = 0; i < c.size(); ++i) most = std::max(most, c[i] - ceiling[i]);
        return most;
    };
    std::vector<SectionWords> words;
    std::vector<FilterDesign> designs;
    // The rows hold the ceiling softly, so a boost that the error pulls on rests a little
    // above it: with the ceiling lowered by as much, the refinement brings it under.
    Problem held = p;
    for (int round = 0; round < 4; ++round) {
        if (!words_of(1, &words, &designs)) break;
        const double over = excess(words);
        if (over <= 0) break;
        for (double& c : held.ceiling) c -= over;
        refine(held, &placed, all_of(placed), kFullIterations);
    }
    // Then the gains scaled down until it holds (the ceiling lies at or above 0 dB).
    if (!words_of(1, &words, &designs)) {
        *error = "a fitted design cannot be a section of the block";
        return false;
    }
    if (excess(words) > 0) {
        double good = 0, bad = 1;
        for (int step = 0; step < 30; ++step) {
            const double scale = (good + bad) / 2;
            if (words_of(scale, &words, &designs) && excess(words) <= 0) {
                good = scale;
            } else {
                bad = scale;
            }
        }
        words_of(good, &words, &designs);
    }

    FitResult out;
    out.equaliser = equaliser;
    size_t next = 0;
    for (const int b : limits.bands) {
        FitBand band{b, FilterDesign{}, {}, {}};
        if (next < placed.size()) {
            band.design = designs[next];
            out.equaliser[b] = words[next++];
        } else {
            out.equaliser[b] = kFlatSection;
        }
        out.bands.push_back(band);
    }
    const std::vector<SectionWords> was = first_sections(equaliser, in_use), now = first_sections(out.equaliser, in_use);
    const std::vector<double> cascade_before = cascade_db(was, p.range), cascade_after = cascade_db(now, p.range);
    const std::vector<double> before = error_of(measured, cascade_before, target);
    const std::vector<double> after = error_of(measured, cascade_after, target);
    out.before = error_over(range_f, before, limits.low_hz, limits.high_hz);
    out.after = error_over(range_f, after, limits.low_hz, limits.high_hz);
    for (FitBand& band : out.bands) {
        if (band.design.type == FilterType::kFlat) continue;
        const double f = band.design.frequency;
        band.before = error_over(range_f, before, f / std::sqrt(2.0), f * std::sqrt(2.0));
        band.after = error_over(range_f, after, f / std::sqrt(2.0), f * std::sqrt(2.0));
    }
    out.level = setup.level;
    const FrequencyGrid at_1khz(std::vector<double>{1000});
    out.level.change_at_1khz_db = cascade_db(now, at_1khz)[0] - cascade_db(was, at_1khz)[0];
    std::vector<double> change(range_f.size());
    for (size_t i = 0; i < change.size(); ++i) change[i] = cascade_after[i] - cascade_before[i];
    out.level.mean_change_db = mean(change);
    *result = std::move(out);
    return true;
}

}  // namespace

bool fit_equaliser(const uint8_t* block, const std::vector<double>& grid, const std::vector<double>& measured_db,
                   const std::vector<double>& target_db, const FitLimits& limits, FitResult* result,
                   std::string* error) {
    Setup setup;
    if (!set_up(block, grid, measured_db, target_db, limits, &setup, error)) return false;
    // First within the boost limit alone: with a speaker, that fit stands where it keeps
    // the speaker's ceiling too, so that a profile changes no fit it has nothing against.
    Problem boost_only = setup.p;
    boost_only.ceiling = setup.boost_whole;
    if (!fit_within(setup, boost_only, setup.boost_check, limits, result, error)) return false;
    if (limits.speaker == nullptr) return true;
    const std::vector<double> without = fitted_db(*result, limits, check_grid());
    size_t worst = without.size();
    for (size_t i = 0; i < without.size(); ++i) {
        const double over = without[i] - setup.ceiling_check[i];
        if (over > 0 && (worst == without.size() || over > without[worst] - setup.ceiling_check[worst])) worst = i;
    }
    if (worst == without.size()) return true;
    const FitResult unheld = *result;
    if (!fit_within(setup, setup.p, setup.ceiling_check, limits, result, error)) return false;
    FitHeldBack held;
    held.at_hz = check_grid().hz[worst];
    held.ceiling_db = setup.ceiling_check[worst];
    held.with_db = fitted_db(*result, limits, check_grid())[worst];
    held.without_db = without[worst];
    held.without = unheld.after;
    double most_db = -INFINITY;
    for (const int b : limits.bands) {
        const double db = section_db(biquad_of(result->equaliser[b]), held.at_hz);
        if (db > most_db) {
            held.band = b;
            most_db = db;
        }
    }
    result->held_back = held;
    return true;
}

std::string fit_report(const FitResult& result, const FitLimits& limits) {
    char text[320];
    if (limits.level_db) {
        snprintf(text, sizeof(text), " (the level asked; the measurement's median there is %.2f dB)",
                 result.level.measured_db);
    } else {
        snprintf(text, sizeof(text), " (the measurement's median there)");
    }
    std::string report = "over " + hertz_text(limits.low_hz) + " to " + hertz_text(limits.high_hz) + ", the target at " +
                         decibels_text(result.level.target_db) + text + ":\n";
    report += "  before: " + error_text(result.before) + "\n";
    report += "  after:  " + error_text(result.after) + "\n";
    snprintf(text, sizeof(text), "  level change (the cascade after less before): %+.2f dB at 1 kHz, %+.2f dB on average\n",
             result.level.change_at_1khz_db, result.level.mean_change_db);
    report += text;
    if (const SpeakerProfile* speaker = limits.speaker) {
        const std::string whose = speaker->path + format_text(" (Xmax %.3g mm, the excursion budget of %.3g dB over a "
                                                              "flat cascade)",
                                                              speaker->xmax_mm, limits.excursion_budget_db);
        if (const std::optional<FitHeldBack>& held = result.held_back) {
            snprintf(text, sizeof(text),
                     "  its ceiling held band %d back at %s by %.2f dB: the cone would pass Xmax there, so the fitted "
                     "bands may add at most %+.2f dB, and add %+.2f dB (%+.2f dB without the ceiling)\n",
                     held->band, hertz_text(held->at_hz).c_str(), held->without_db - held->with_db, held->ceiling_db,
                     held->with_db, held->without_db);
            report += "  speaker: " + whose + "\n" + text;
            report += "  without that ceiling: " + error_text(held->without) + "\n";
        } else {
            report += "  speaker: " + whose + ": its ceiling held no band back\n";
        }
    }
    for (const FitBand& band : result.bands) {
        report += "band " + std::to_string(band.band) + ": " + design_text(band.design);
        if (band.design.type == FilterType::kFlat) {
            report += " (no further band lowers the error)\n";
            continue;
        }
        report += "\n  around it (an octave): before " + error_text(band.before) + "; after " +
                  error_text(band.after) + "\n";
    }
    return report;
}

bool fit_stages(const uint8_t* block, const std::vector<double>& grid, const std::vector<double>& measured_db,
                const std::vector<double>& target_db, const FitLimits& limits, FitStages* stages, std::string* error) {
    Setup setup;
    if (!set_up(block, grid, measured_db, target_db, limits, &setup, error)) return false;
    const Problem& p = setup.p;
    FitStages out;
    out.frequency = p.range.hz;
    out.base = p.base;
    out.boost_frequency = p.whole.hz;
    out.ceiling_db = p.ceiling;
    std::copy(p.lower, p.lower + 3, out.lower);
    std::copy(p.upper, p.upper + 3, out.upper);
    out.boost_weight = kBoostWeight;
    out.step = kStep;
    for (const Band& band : placed_greedily(p, limits, false)) {
        out.types.push_back(band.type);
        out.start.push_back({band.x[0], band.x[1], band.x[2]});
    }
    *stages = std::move(out);
    return true;
}

void fit_stages_from(const FitResult& result, FitStages* stages) {
    stages->types.clear();
    stages->start.clear();
    for (const FitBand& band : result.bands) {
        const FilterDesign& d = band.design;
        if (d.type == FilterType::kFlat) continue;
        stages->types.push_back(d.type);
        stages->start.push_back({portable_log2(d.frequency), d.gain_db, portable_log2(d.q)});
    }
}

namespace {

Problem problem_of(const FitStages& s) {
    Problem p{FrequencyGrid(s.frequency), FrequencyGrid(s.boost_frequency), s.base, s.ceiling_db, {}, {}};
    std::copy(s.lower, s.lower + 3, p.lower);
    std::copy(s.upper, s.upper + 3, p.upper);
    return p;
}

// The types come from the stages, so x may hold no more entries than s.types, and in the same
// order.
std::vector<Band> bands_of(const FitStages& s, const std::vector<std::array<double, 3>>& x) {
    std::vector<Band> bands;
    for (size_t k = 0; k < x.size(); ++k) bands.push_back({s.types[k], {x[k][0], x[k][1], x[k][2]}});
    return bands;
}

}  // namespace

// Gives the refined parameters in the order and units of start: log2 Hz, dB, log2 Q. The boost
// limit acts here only through its weighted rows, so a slight excess can remain.
std::vector<std::array<double, 3>> fit_stages_refined(const FitStages& stages) {
    const Problem p = problem_of(stages);
    std::vector<Band> bands = bands_of(stages, stages.start);
    refine(p, &bands, all_of(bands), kFullIterations);
    std::vector<std::array<double, 3>> x;
    for (const Band& band : bands) x.push_back({band.x[0], band.x[1], band.x[2]});
    return x;
}

double fit_stages_rms(const FitStages& stages, const std::vector<std::array<double, 3>>& x) {
    const State state(problem_of(stages), bands_of(stages, x));
    return error_over(stages.frequency, state.sum_range, 0, INFINITY).rms_db;
}

std::string fit_stages_json(const FitStages& stages) {
    std::vector<std::string> types;
    for (const FilterType type : stages.types) types.push_back(traits_of(type).keyword);
    const nlohmann::json problem = {
        {"frequency", stages.frequency},         {"base", stages.base},
        {"boost_frequency", stages.boost_frequency}, {"ceiling_db", stages.ceiling_db},
        {"lower", stages.lower},                 {"upper", stages.upper},
        {"boost_weight", stages.boost_weight},   {"step", stages.step},
        {"types", types},                        {"start", stages.start},
    };
    return problem.dump();
}
