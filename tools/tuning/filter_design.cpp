/*
 * Turns filter designs into the five integer words of a second-order section, and works back from
 * words to a design that gives them. Text passes through parse_design, which checks syntax only,
 * then design_words, which checks the values, has coefficients apply the formulas and rounds the
 * result. The way back, design_of_words, estimates the parameters from the words, refines them by
 * least squares and searches short decimals near the fit. It accepts a design only once its text
 * has been parsed and encoded to the same words again, so the two directions must stay in step.
 * The one lasting object is the constant type table.
 */
#include "filter_design.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "encoding.h"
#include "portable_math.h"
#include "text_scan.h"

namespace {

constexpr double kNyquist = kBlockSampleRate / 2;
// The word that stands for 1.0, so 0.5 is 8388608 and -2 is -33554432.
constexpr int32_t kOne = 1 << 24;

const char* type_name(FilterType type) { return traits_of(type).keyword; }
bool has_frequency(FilterType type) { return traits_of(type).has_frequency; }
bool has_gain(FilterType type) { return traits_of(type).has_gain; }
bool is_shelf(FilterType type) { return traits_of(type).is_shelf; }

// A plain decimal, optionally scaled by 10^exponent_shift: strtod of the digits with the
// exponent appended, so "1.4" kHz is exactly the double of "1400" Hz.
bool parse_number(std::string_view token, int exponent_shift, double* value) {
    // strtod would also take "inf", "nan" and hexadecimal, so the character set is checked first,
    // and at least one digit is required. Misplaced signs or a bare exponent, as in "1-2" or "1e",
    // pass here and are caught below because strtod stops before the end.
    if (token.empty() || token.find_first_not_of("+-.0123456789eE") != std::string_view::npos ||
        token.find_first_of("0123456789") == std::string_view::npos) {
        return false;
    }
    std::string text(token);
    const bool has_exponent = text.find_first_of("eE") != std::string::npos;
    if (exponent_shift != 0 && !has_exponent) text += "e" + std::to_string(exponent_shift);
    char* end = nullptr;
    // strtod sets errno on overflow or underflow but does not clear it on success, so an old value
    // would make a good number fail.
    errno = 0;
    double x = strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(x)) return false;
    // A number with its own exponent cannot have a second one appended, so it is scaled
    // afterwards: "1e3" kHz becomes 1000 * 1000 Hz.
    if (exponent_shift != 0 && has_exponent) x *= std::pow(10.0, exponent_shift);
    *value = x;
    return true;
}

// The fewest digits that read back to the same double, in fixed notation.
std::string shortest(double value) {
    if (value == 0) return "0";  // and no "-0"
    // Fixed notation of the largest double takes 309 digits and the tiniest values stay under 350
    // characters, so the buffer holds every finite double. to_chars writes no terminator, hence
    // the end pointer below.
    char text[512];
    const auto result = std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed);
    return std::string(text, result.ptr);
}

// The shortest digits of a frequency of 1 kHz or more moved three places: the same
// decimal, so parse_number reads back the same double.
std::string in_kilohertz(const std::string& hertz) {
    // The value must be at least 1000, so that at least four digits stand before the point and
    // point - 3 cannot wrap. "12345.5" becomes "12.3455". "10000" becomes "10.000", is trimmed to
    // "10." and then to "10"; the point just put in keeps the trimming away from the whole digits.
    std::string digits = hertz;
    size_t point = digits.find('.');
    if (point == std::string::npos) point = digits.size();
    std::string moved = digits.substr(0, point - 3) + "." + digits.substr(point - 3, 3) +
                        (point < digits.size() ? digits.substr(point + 1) : "");
    while (moved.back() == '0') moved.pop_back();
    if (moved.back() == '.') moved.pop_back();
    return moved;
}

// Raw coefficients b0, b1, b2, a1, a2 (already divided by a0) of a design whose values
// have been checked. The low-pass, high-pass and peak expressions keep the order of
// operations that designed the block's defaults, so they come out word for word.
// portable: with the functions of portable_math.h, the same bits on every target.
bool coefficients(const FilterDesign& d, double out[5], std::string* message, bool portable = false) {
    // These two types have no poles and leave their Q at 0, so they return before the division by
    // Q below.
    if (!has_frequency(d.type)) {  // flat and gain
        out[0] = d.type == FilterType::kFlat ? 1 : portable ? portable_pow10(d.gain_db / 20) : std::pow(10, d.gain_db / 20);
        out[1] = out[2] = out[3] = out[4] = 0;
        return true;
    }
    const double w = radians_of(d.frequency);
    const double c = portable ? portable_cos(w) : std::cos(w);
    const double s = portable ? portable_sin(w) : std::sin(w);
    // the shelves' and peak's amplitude
    const double a = portable ? portable_pow10(d.gain_db / 40) : std::pow(10, d.gain_db / 40);
    double alpha = s / (2 * d.q);
    // A Q of 0 marks a shelf given by slope; design_words and design_text read it the same way.
    // The alpha just computed from that Q is infinite and is replaced here.
    if (is_shelf(d.type) && d.q == 0) {
        const double root = (a + 1 / a) * (1 / d.slope - 1) + 2;
        // The root goes negative when the slope exceeds m / (m - 2), with m = a + 1/a, and that
        // limit is what the message reports. For a = 2 (about 12 dB) m is 2.5 and the limit is 5.
        // At 0 dB m is 2 and the root is 2 / slope, so this branch is not taken and m - 2 does not
        // divide by zero.
        if (!(root >= 0)) {
            char most[32];
            snprintf(most, sizeof(most), "%.3g", (a + 1 / a) / (a + 1 / a - 2));
            *message = "slope " + shortest(d.slope) + " is too steep for " +
                       shortest(d.gain_db) + " dB (at most about " + most + ")";
            return false;
        }
        alpha = s / 2 * std::sqrt(root);
    }
    double b[3] = {};
    double den[3] = {1, 0, 0};
    const double twice_root_a_alpha = 2 * std::sqrt(a) * alpha;
    switch (d.type) {
        // Both have returned above; the cases are here so that the switch names every type.
        case FilterType::kFlat:
        case FilterType::kGain: break;
        case FilterType::kLowPass:
            b[0] = (1 - c) / 2, b[1] = 1 - c, b[2] = (1 - c) / 2;
            den[0] = 1 + alpha, den[1] = -2 * c, den[2] = 1 - alpha;
            break;
        case FilterType::kHighPass:
            b[0] = (1 + c) / 2, b[1] = -(1 + c), b[2] = (1 + c) / 2;
            den[0] = 1 + alpha, den[1] = -2 * c, den[2] = 1 - alpha;
            break;
        case FilterType::kPeak:
            b[0] = 1 + alpha * a, b[1] = -2 * c, b[2] = 1 - alpha * a;
            den[0] = 1 + alpha / a, den[1] = -2 * c, den[2] = 1 - alpha / a;
            break;
        case FilterType::kBandPass:
            b[0] = alpha, b[1] = 0, b[2] = -alpha;
            den[0] = 1 + alpha, den[1] = -2 * c, den[2] = 1 - alpha;
            break;
        case FilterType::kNotch:
            b[0] = 1, b[1] = -2 * c, b[2] = 1;
            den[0] = 1 + alpha, den[1] = -2 * c, den[2] = 1 - alpha;
            break;
        case FilterType::kAllPass:
            b[0] = 1 - alpha, b[1] = -2 * c, b[2] = 1 + alpha;
            den[0] = 1 + alpha, den[1] = -2 * c, den[2] = 1 - alpha;
            break;
        case FilterType::kLowShelf:
            b[0] = a * ((a + 1) - (a - 1) * c + twice_root_a_alpha);
            b[1] = 2 * a * ((a - 1) - (a + 1) * c);
            b[2] = a * ((a + 1) - (a - 1) * c - twice_root_a_alpha);
            den[0] = (a + 1) + (a - 1) * c + twice_root_a_alpha;
            den[1] = -2 * ((a - 1) + (a + 1) * c);
            den[2] = (a + 1) + (a - 1) * c - twice_root_a_alpha;
            break;
        case FilterType::kHighShelf:
            b[0] = a * ((a + 1) + (a - 1) * c + twice_root_a_alpha);
            b[1] = -2 * a * ((a - 1) + (a + 1) * c);
            b[2] = a * ((a + 1) + (a - 1) * c - twice_root_a_alpha);
            den[0] = (a + 1) - (a - 1) * c + twice_root_a_alpha;
            den[1] = 2 * ((a - 1) - (a + 1) * c);
            den[2] = (a + 1) - (a - 1) * c - twice_root_a_alpha;
            break;
    }
    // The block's sections have a0 = 1, so everything is scaled by the a0 of the formula. That a0
    // is not stored, which is why design_of_words has to recover alpha from ratios of the other
    // coefficients.
    for (int i = 0; i < 3; ++i) out[i] = b[i] / den[0];
    out[3] = den[1] / den[0];
    out[4] = den[2] / den[0];
    return true;
}

// In the order of the coefficients and of the words, since design_words uses one index for all
// three.
const char* const kCoefficientNames[] = {"b0", "b1", "b2", "a1", "a2"};

}  // namespace

const std::vector<FilterTypeTraits>& filter_types() {
    // Built once and then shared by reference. traits_of indexes by the enum's value, so a row out
    // of the enum's order would give a type another type's keyword and flags.
    static const std::vector<FilterTypeTraits> kTypes = {
        {FilterType::kFlat, "flat", false, false, false},
        {FilterType::kPeak, "peak", true, true, false},
        {FilterType::kLowShelf, "lowshelf", true, true, true},
        {FilterType::kHighShelf, "highshelf", true, true, true},
        {FilterType::kLowPass, "lowpass", true, false, false},
        {FilterType::kHighPass, "highpass", true, false, false},
        {FilterType::kBandPass, "bandpass", true, false, false},
        {FilterType::kNotch, "notch", true, false, false},
        {FilterType::kAllPass, "allpass", true, false, false},
        {FilterType::kGain, "gain", false, true, false},
    };
    return kTypes;
}

const FilterTypeTraits& traits_of(FilterType type) {
    // There is no range check: a type added to the enum needs its row in the table before anything
    // asks for its traits.
    return filter_types()[static_cast<size_t>(type)];
}

bool design_words(const FilterDesign& d, SectionWords* words, std::string* message) {
    if (d.type == FilterType::kGain && !std::isfinite(d.gain_db)) {
        *message = "the gain is not a number";
        return false;
    }
    if (has_frequency(d.type)) {
        // The tests are written as negated comparisons so that a NaN, for which every comparison
        // is false, is refused too.
        if (!(d.frequency > 0)) {
            *message = "frequency " + shortest(d.frequency) + " Hz is not above 0 Hz";
            return false;
        }
        if (!(d.frequency < kNyquist)) {
            *message = "frequency " + shortest(d.frequency) +
                       " Hz is at or above the Nyquist frequency, 24000 Hz";
            return false;
        }
        // The same rule as in coefficients: a shelf with Q 0 is judged by its slope, any other
        // design by its Q.
        const bool by_slope = is_shelf(d.type) && d.q == 0;
        if (by_slope ? !(d.slope > 0) : !(d.q > 0)) {
            *message = by_slope ? "slope " + shortest(d.slope) + " is not above 0"
                                : "Q " + shortest(d.q) + " is not above 0";
            return false;
        }
        if (!std::isfinite(d.gain_db)) {
            *message = "the gain is not a number";
            return false;
        }
    }
    double raw[5];
    if (!coefficients(d, raw, message)) return false;
    // Built apart from *words, which is written only after the last check, so a failure leaves the
    // caller's section as it was.
    SectionWords out;
    for (int i = 0; i < 5; ++i) {
        if (!fraction_word_of(raw[i], &out[i])) {
            char text[64];
            snprintf(text, sizeof(text), "%s = %.6g", kCoefficientNames[i], raw[i]);
            *message = std::string(text) + " does not fit a word (-128 to just below 128)";
            return false;
        }
    }
    if (out[0] == 0 && d.type == FilterType::kGain) {
        *message = "gain " + shortest(d.gain_db) + " dB rounds to b0 = 0: the section would pass nothing";
        return false;
    }
    // The rounded words are tested, not the raw coefficients: at a very low frequency a1 nears -2
    // and a2 nears 1, and rounding alone can put a pole on the unit circle.
    if (!section_is_stable(out)) {
        *message = "unstable once rounded to 24 fraction bits (a1 = " + std::to_string(out[3]) +
                   ", a2 = " + std::to_string(out[4]) + "): its poles are not inside the unit circle";
        return false;
    }
    *words = out;
    return true;
}

namespace {

// --- recognition ---

// The values a search varies, with the estimate read off the words and how far from it
// the values that give the same words can lie.
struct Unknown {
    // Which member of FilterDesign is searched for, so that refine and search treat frequency,
    // gain, Q and slope alike.
    double FilterDesign::*field;
    double estimate;
    // Starts at 0 in design_of_words and is set by refine. candidates returns nothing for a
    // tolerance of 0, so refine has to run first.
    double tolerance;
};

struct Candidate {
    double value;
    size_t cost;  // digits of its text
};

// Decimals near the estimate, coarsest first: at each power of ten from above the value
// down to well below the tolerance, the multiples of it within the tolerance, nearest
// first, at most five of each and sixteen in all.
std::vector<Candidate> candidates(const Unknown& u) {
    std::vector<Candidate> out;
    if (!(u.tolerance > 0) || !std::isfinite(u.tolerance) || !std::isfinite(u.estimate)) return out;
    const double low = u.estimate - u.tolerance;
    const double high = u.estimate + u.tolerance;
    // The larger of estimate and tolerance keeps the logarithm defined for an estimate of 0 dB.
    // For 1000.02 with tolerance 0.3, top is 4 and bottom is -3: step 10000 offers nothing in
    // range, step 1000 offers 1000, and step 0.1 is the first to add others, such as 999.9 and
    // 1000.1.
    const int top = static_cast<int>(std::floor(std::log10(std::max(std::fabs(u.estimate), u.tolerance)))) + 1;
    const int bottom = static_cast<int>(std::floor(std::log10(u.tolerance))) - 2;
    for (int e = top; e >= bottom; --e) {
        const double step = std::pow(10.0, e);
        const double nearest = std::nearbyint(u.estimate / step);
        for (const double k : {nearest, nearest - 1, nearest + 1, nearest - 2, nearest + 2}) {
            char text[64];
            // Read back from decimal text instead of multiplying k by step, which could land on a
            // neighbouring double whose shortest text is long and would spoil the cost.
            snprintf(text, sizeof(text), "%.0fe%d", k, e);
            const double value = strtod(text, nullptr);
            if (value < low || value > high) continue;
            const bool seen = std::any_of(out.begin(), out.end(),
                                          [value](const Candidate& c) { return c.value == value; });
            if (!seen) out.push_back({value, shortest(value).size()});
            if (out.size() >= 16) return out;
        }
    }
    return out;
}

// Whether d, written out and read back, gives words.
bool same_words_through_text(const FilterDesign& d, const SectionWords& words, FilterDesign* found) {
    FilterDesign back;
    SectionWords got;
    std::string ignored;
    // The estimates and fits only propose; this exact comparison decides. What is handed out is
    // the design as read back, so a caller who writes it as text gets the words just checked.
    if (!parse_design(design_text(d), &back, &ignored) || !design_words(back, &got, &ignored) ||
        got != words) {
        return false;
    }
    *found = back;
    return true;
}

// Inverts the n x n matrix m (n at most 3) in place; false when it is singular.
bool invert(double m[3][3], size_t n) {
    // Gauss-Jordan elimination: the row operations that turn m into the identity turn this
    // identity into the inverse. The largest remaining entry of a column serves as pivot, to limit
    // rounding error. On failure m is left half reduced.
    double inverse[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (size_t col = 0; col < n; ++col) {
        size_t pivot = col;
        for (size_t row = col + 1; row < n; ++row) {
            if (std::fabs(m[row][col]) > std::fabs(m[pivot][col])) pivot = row;
        }
        // Also refuses a NaN pivot, so a fit that has broken down ends here.
        if (!(std::fabs(m[pivot][col]) > 0)) return false;
        std::swap(m[col], m[pivot]);
        std::swap(inverse[col], inverse[pivot]);
        // Copied first because the loop overwrites m[col][col] with 1 on its way; factor below is
        // copied for the same reason.
        const double scale = m[col][col];
        for (size_t k = 0; k < n; ++k) m[col][k] /= scale, inverse[col][k] /= scale;
        for (size_t row = 0; row < n; ++row) {
            if (row == col) continue;
            const double factor = m[row][col];
            for (size_t k = 0; k < n; ++k) {
                m[row][k] -= factor * m[col][k];
                inverse[row][k] -= factor * inverse[col][k];
            }
        }
    }
    for (size_t i = 0; i < n; ++i) {
        for (size_t k = 0; k < n; ++k) m[i][k] = inverse[i][k];
    }
    return true;
}

// Moves the estimates to the least-squares fit of the unrounded words to words (a few
// Gauss-Newton steps), the other values of *base held, and sets each tolerance to four of
// its standard deviations under the rounding, so that the search looks where the designs
// giving these words lie. False when no fit comes close enough.
bool refine(FilterDesign* base, std::vector<Unknown>* unknowns, const SectionWords& words) {
    const size_t n = unknowns->size();
    std::string ignored;
    double normal[3][3];
    for (int step = 0; step < 5; ++step) {
        FilterDesign at = *base;
        for (const Unknown& u : *unknowns) {
            // Estimates worked out from words that do not suit a type can be NaN or infinite, from
            // acos beyond 1 or a division by zero. They are dropped here, so design_of_words need
            // not test them.
            if (!std::isfinite(u.estimate)) return false;
            at.*u.field = u.estimate;
        }
        double raw[5];
        if (!coefficients(at, raw, &ignored)) return false;
        double jacobian[5][3];
        for (size_t k = 0; k < n; ++k) {
            const Unknown& u = (*unknowns)[k];
            FilterDesign moved = at;
            // A relative step for the forward difference, 0.001 Hz at 1000 Hz, with a floor so
            // that a gain of 0 dB still moves.
            const double h = std::max(std::fabs(u.estimate) * 1e-6, 1e-9);
            moved.*u.field += h;
            double shifted[5];
            if (!coefficients(moved, shifted, &ignored)) return false;
            // Scaled by kOne so that slopes and residuals are in units of a word, which the misfit
            // limit and the 1/12 variance below rely on.
            for (int j = 0; j < 5; ++j) jacobian[j][k] = (shifted[j] - raw[j]) * kOne / h;
        }
        double gradient[3] = {};
        for (size_t i = 0; i < n; ++i) {
            for (size_t k = 0; k < n; ++k) {
                normal[i][k] = 0;
                for (int j = 0; j < 5; ++j) normal[i][k] += jacobian[j][i] * jacobian[j][k];
            }
            for (int j = 0; j < 5; ++j) gradient[i] += jacobian[j][i] * (raw[j] * kOne - words[j]);
        }
        // normal becomes its own inverse. The copy from the last step is used again after the
        // loop, where its diagonal gives the variance of each estimate.
        if (!invert(normal, n)) return false;
        for (size_t i = 0; i < n; ++i) {
            double change = 0;
            for (size_t k = 0; k < n; ++k) change -= normal[i][k] * gradient[k];
            (*unknowns)[i].estimate += change;
        }
    }
    // The design that gave words lies within half a unit of each: a fit that stays further
    // off than that in sum of squares (5 / 4) is no design of this kind.
    FilterDesign at = *base;
    for (const Unknown& u : *unknowns) at.*u.field = u.estimate;
    double raw[5];
    if (!coefficients(at, raw, &ignored)) return false;
    double misfit = 0;
    for (int j = 0; j < 5; ++j) misfit += (raw[j] * kOne - words[j]) * (raw[j] * kOne - words[j]);
    if (!(misfit <= 1.5)) return false;
    // Rounding errors are uniform over one unit: a variance of 1/12 per word.
    for (size_t i = 0; i < n; ++i) (*unknowns)[i].tolerance = 4 * std::sqrt(normal[i][i] / 12);
    // *base is written only on success, while *unknowns may have moved on a failure too; search
    // passes its own copies of both.
    for (const Unknown& u : *unknowns) base->*u.field = u.estimate;
    return true;
}

// Fixes the unknowns one after another, fewest digits first, fitting the rest again after
// each: designs that give the same words lie along a ridge (a little more frequency, a
// little less Q), and the fit follows it. A branch whose best fit cannot come within the
// rounding of words is dropped. *found and *found_cost change only for a cheaper design.
void search(const FilterDesign& base, std::vector<Unknown> unknowns, size_t cost,
            const SectionWords& words, FilterDesign* found, size_t* found_cost) {
    // Every field is fixed. The cost is compared first because the round trip through text is the
    // dearer test, and it must be strictly lower, so of equally short designs the one tried first
    // stays.
    if (unknowns.empty()) {
        if (cost < *found_cost && same_words_through_text(base, words, found)) *found_cost = cost;
        return;
    }
    FilterDesign fitted = base;
    if (!refine(&fitted, &unknowns, words)) return;
    std::vector<Candidate> list = candidates(unknowns.front());
    // Stable, so that among values of equal length the order of candidates holds: coarser steps
    // first, then nearer ones.
    std::stable_sort(list.begin(), list.end(),
                     [](const Candidate& x, const Candidate& y) { return x.cost < y.cost; });
    // Copied after refine, so the next level starts from the fitted estimates. It fits them again
    // with this field held at the chosen value.
    const std::vector<Unknown> rest(unknowns.begin() + 1, unknowns.end());
    for (const Candidate& c : list) {
        // The list is sorted by cost, so once one value cannot beat the best design no later one
        // can. *found_cost falls as designs are found, which cuts the remaining branches shorter.
        if (cost + c.cost >= *found_cost) break;
        FilterDesign fixed = fitted;
        fixed.*unknowns.front().field = c.value;
        search(fixed, rest, cost + c.cost, words, found, found_cost);
    }
}

double hertz_of(double cosine) { return hertz_of_radians(std::acos(cosine)); }

}  // namespace

bool parse_design(std::string_view text, FilterDesign* design, std::string* message) {
    std::vector<std::string_view> tokens;
    for (size_t at = 0; at < text.size();) {
        const size_t start = text.find_first_not_of(" \t\r", at);
        if (start == std::string_view::npos) break;
        const size_t end = std::min(text.find_first_of(" \t\r", start), text.size());
        tokens.push_back(text.substr(start, end - start));
        at = end;
    }
    if (tokens.empty()) {
        *message = "no filter design";
        return false;
    }
    FilterDesign d;
    // Keywords and units are compared in lower case, while the messages quote the text as it was
    // written.
    const std::string type = lower(tokens[0]);
    const auto named = std::find_if(filter_types().begin(), filter_types().end(),
                                    [&type](const FilterTypeTraits& t) { return type == t.keyword; });
    if (named == filter_types().end()) {
        *message = "\"" + std::string(tokens[0]) +
                   "\" is not a filter type (flat, peak, lowshelf, highshelf, lowpass, highpass, "
                   "bandpass, notch, allpass, gain)";
        return false;
    }
    d.type = named->type;
    bool have_frequency = false, have_gain = false, have_q = false, have_slope = false;
    for (size_t i = 1; i < tokens.size(); ++i) {
        std::string_view number;
        std::string unit;
        const std::string word = lower(tokens[i]);
        // These two words come before their number; the other fields carry their unit after it.
        if (word == "q" || word == "slope") {
            if (i + 1 >= tokens.size()) {
                *message = std::string(tokens[i]) + " needs a number after it";
                return false;
            }
            unit = word;
            number = tokens[++i];
        } else {
            // Finds where the number ends. In "1e3Hz" the first other character is the "e"; a
            // digit follows it, so the scan goes on to "H" and splits into "1e3" and "Hz". In
            // "1e3" nothing is left over and the next token is taken as the unit.
            const size_t letters = tokens[i].find_first_not_of("+-.0123456789");
            // "1e3" is a number, "1e3Hz" a number and its unit.
            size_t split = letters;
            while (split != std::string_view::npos && (tokens[i][split] == 'e' || tokens[i][split] == 'E') &&
                   split + 1 < tokens[i].size() &&
                   std::string_view("+-0123456789").find(tokens[i][split + 1]) != std::string_view::npos) {
                split = tokens[i].find_first_not_of("+-.0123456789", split + 1);
            }
            number = tokens[i].substr(0, split);
            // A token that starts with a letter, such as a unit on its own, leaves no number
            // before the split.
            if (number.empty()) {
                *message = "\"" + std::string(tokens[i]) + "\" needs a number before it";
                return false;
            }
            if (split != std::string_view::npos) {
                unit = lower(tokens[i].substr(split));
            } else if (i + 1 < tokens.size()) {
                unit = lower(tokens[++i]);
            }
            if (unit != "hz" && unit != "khz" && unit != "db") {
                *message = "\"" + std::string(number) + "\" needs a unit after it (Hz, kHz or dB), or Q or slope before it";
                return false;
            }
        }
        double value = 0;
        if (!parse_number(number, unit == "khz" ? 3 : 0, &value)) {
            *message = "\"" + std::string(number) + "\" is not a number";
            return false;
        }
        // Hz and kHz share one flag, so "1000 Hz 1 kHz" counts as a frequency given twice. The
        // flags are needed because a value of 0 may have been written or merely be the default.
        bool* have = unit == "db" ? &have_gain : unit == "q" ? &have_q : unit == "slope" ? &have_slope
                                                                                       : &have_frequency;
        const char* field = unit == "db" ? "gain" : unit == "q" ? "Q" : unit == "slope" ? "slope"
                                                                                     : "frequency";
        if (*have) {
            *message = std::string("the ") + field + " is given twice";
            return false;
        }
        *have = true;
        (unit == "db" ? d.gain_db : unit == "q" ? d.q : unit == "slope" ? d.slope : d.frequency) = value;
    }
    const std::string name = type_name(d.type);
    if (d.type == FilterType::kFlat) {
        // The count is tested after the loop, so a malformed field behind "flat" gets its own
        // message first.
        if (tokens.size() > 1) {
            *message = "flat takes nothing after it";
            return false;
        }
    } else if (d.type == FilterType::kGain) {
        if (have_frequency || have_q || have_slope || !have_gain) {
            *message = "gain takes its gain alone: gain G dB";
            return false;
        }
    } else {
        // The checks run from fields that do not belong to fields that are lacking, so "lowpass 1
        // kHz 3 dB" is told that it takes no gain before it is told that it needs a Q.
        const bool shelf = is_shelf(d.type);
        const char* example = has_gain(d.type) ? (shelf ? " F Hz G dB Q q (or slope s)" : " F Hz G dB Q q")
                                               : " F Hz Q q";
        if (have_gain && !has_gain(d.type)) {
            *message = name + " takes no gain: " + name + example;
            return false;
        }
        if (have_slope && !shelf) {
            *message = name + " takes Q, not a slope: " + name + example;
            return false;
        }
        if (have_q && have_slope) {
            *message = name + " takes Q or a slope, not both";
            return false;
        }
        if (!have_frequency || (has_gain(d.type) && !have_gain) || (!have_q && !have_slope)) {
            *message = name + " needs" + example;
            return false;
        }
    }
    *design = d;
    return true;
}

std::string design_text(const FilterDesign& d) {
    std::string text = type_name(d.type);
    if (d.type == FilterType::kFlat) return text;
    if (d.type == FilterType::kGain) return text + " " + (d.gain_db > 0 ? "+" : "") + shortest(d.gain_db) + " dB";
    const std::string hertz = shortest(d.frequency);
    // The threshold is also what in_kilohertz requires of its argument. 1500 is written "1.5 kHz"
    // and 999.5 stays "999.5 Hz".
    text += d.frequency >= 1000 ? " " + in_kilohertz(hertz) + " kHz"
                                                         : " " + hertz + " Hz";
    if (has_gain(d.type)) text += " " + std::string(d.gain_db > 0 ? "+" : "") + shortest(d.gain_db) + " dB";
    if (is_shelf(d.type) && d.q == 0) return text + " slope " + shortest(d.slope);
    return text + " Q " + shortest(d.q);
}

bool design_of_words(const SectionWords& words, FilterDesign* design) {
    // A gain of 0 dB encodes to these same words; answering first makes "flat" the one name for
    // them.
    if (words == kFlatSection) {
        *design = FilterDesign{};
        return true;
    }
    if (words[0] > 0 && words[1] == 0 && words[2] == 0 && words[3] == 0 && words[4] == 0) {
        // A plain gain, and no other design gives these words.
        FilterDesign found;
        size_t cost = SIZE_MAX;
        // The estimate is exact up to the rounding of b0, and the search looks for its shortest
        // decimal. The word 8388608 is a factor of 0.5, or -6.0205999 dB, and comes back as
        // -6.0206 dB.
        search(FilterDesign{FilterType::kGain, 0, 0, 0, 0},
               {Unknown{&FilterDesign::gain_db, 20 * std::log10(words[0] / double{kOne}), 0}}, 0, words, &found, &cost);
        if (cost == SIZE_MAX) return false;
        *design = found;
        return true;
    }
    const Biquad s = biquad_of(words);
    // The denominator 1 + a1 z^-1 + a2 z^-2 of the types whose a0 is 1 + alpha.
    const double alpha = (1 - s.a2) / (1 + s.a2);
    const double cosine = -s.a1 / (1 + s.a2);
    const double w = std::acos(cosine);
    const double frequency = hertz_of(cosine);
    const double q = std::sin(w) / (2 * alpha);

    // Shared by all the types tried below, so a short design found early bounds the search of the
    // later ones.
    FilterDesign best;
    size_t best_cost = SIZE_MAX;
    auto try_type = [&](FilterType type, std::vector<Unknown> unknowns) {
        FilterDesign base;
        base.type = type;
        search(base, unknowns, 0, words, &best, &best_cost);
    };
    using U = Unknown;
    for (const FilterType type : {FilterType::kLowPass, FilterType::kHighPass, FilterType::kBandPass,
                                  FilterType::kNotch, FilterType::kAllPass}) {
        try_type(type, {U{&FilterDesign::frequency, frequency, 0}, U{&FilterDesign::q, q, 0}});
    }
    {
        // Peak: a0 = 1 + alpha/A, so alpha/A and alpha*A come from a2 and b0 - b2.
        const double over = (1 - s.a2) / (1 + s.a2);
        const double times = (s.b0 - s.b2) / (1 + s.a2);
        // times is alpha * A and over is alpha / A, so their quotient is A squared and their
        // product alpha squared.
        const double amplitude = std::sqrt(times / over);
        const double peak_alpha = std::sqrt(times * over);
        try_type(FilterType::kPeak, {U{&FilterDesign::frequency, frequency, 0},
                                     U{&FilterDesign::gain_db, 40 * std::log10(amplitude), 0},
                                     U{&FilterDesign::q, std::sin(w) / (2 * peak_alpha), 0}});
    }
    for (const FilterType type : {FilterType::kLowShelf, FilterType::kHighShelf}) {
        // A = (b0 - b2) / (1 - a2), well conditioned where the gain at 0 Hz or at the
        // Nyquist frequency is not. The high shelf's denominator is the low shelf's with
        // cos w negated.
        const bool low = type == FilterType::kLowShelf;
        const double a = (s.b0 - s.b2) / (1 - s.a2);
        const double r = (low ? s.a1 : -s.a1) / (1 + s.a2);
        // Solves r = -((a - 1) + (a + 1) c) / ((a + 1) + (a - 1) c), the low shelf's a1 / (1 +
        // a2), for its cosine c.
        const double mirrored = (-r * (a + 1) - (a - 1)) / ((a + 1) + r * (a - 1));
        const double c = low ? mirrored : -mirrored;
        const double shelf_w = std::acos(c);
        const double shelf_alpha =
            (1 - s.a2) / (1 + s.a2) * ((a + 1) + (a - 1) * mirrored) / (2 * std::sqrt(a));
        const double shelf_q = std::sin(shelf_w) / (2 * shelf_alpha);
        const double gain_db = 40 * std::log10(a);
        const double shelf_frequency = hertz_of(c);
        try_type(type, {U{&FilterDesign::frequency, shelf_frequency, 0},
                        U{&FilterDesign::gain_db, gain_db, 0}, U{&FilterDesign::q, shelf_q, 0}});
        // The same section by slope: 1/Q^2 = (A + 1/A)(1/S - 1) + 2.
        const double slope = 1 / ((1 / (shelf_q * shelf_q) - 2) / (a + 1 / a) + 1);
        // False for a NaN as well. The base that try_type makes has Q 0, which is what makes
        // coefficients read the slope.
        if (slope > 0) {
            try_type(type, {U{&FilterDesign::frequency, shelf_frequency, 0},
                            U{&FilterDesign::gain_db, gain_db, 0},
                            U{&FilterDesign::slope, slope, 0}});
        }
    }
    if (best_cost == SIZE_MAX) return false;
    *design = best;
    return true;
}

bool is_protective_section(const SectionWords& words) {
    FilterDesign design;
    // Words that no design gives count as protective, so an unrecognised section is kept rather
    // than treated as tone shaping. A plain gain other than flat is protective too, as it is not
    // among the types listed below.
    if (!design_of_words(words, &design)) return true;
    return design.type != FilterType::kFlat && design.type != FilterType::kPeak &&
           design.type != FilterType::kLowShelf && design.type != FilterType::kHighShelf;
}

Biquad design_biquad(const FilterDesign& design) {
    double raw[5];
    std::string ignored;
    // The result can be ignored under the header's conditions: coefficients fails only for a shelf
    // given by too steep a slope, so with a shelf by Q raw is always filled.
    coefficients(design, raw, &ignored, true);
    return {raw[0], raw[1], raw[2], raw[3], raw[4]};
}

std::string shortest_text(double value) { return shortest(value); }

bool section_is_stable(const SectionWords& words) {
    // Widened to 64 bits so that neither the absolute value of the lowest word nor the sum can
    // overflow. The comparison is strict: a1 = -33554431 with a2 = 16777215 gives 33554431 on both
    // sides, a pole on the unit circle, and is refused.
    const int64_t a1 = words[3];
    const int64_t a2 = words[4];
    return std::abs(a2) < kOne && std::abs(a1) < kOne + a2;
}
