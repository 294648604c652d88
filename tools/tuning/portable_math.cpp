#include "portable_math.h"

#include <cmath>

namespace {

// ln 2 split into a part whose products with integers up to 2^32 are exact and the rest,
// so that the range reduction loses nothing; 2 pi likewise for the few turns reduced here.
constexpr double kLn2High = 6.93147180369123816490e-01;
constexpr double kLn2Low = 1.90821492927058770002e-10;
constexpr double kTwoPiHigh = 6.28318530717958623200e+00;
constexpr double kTwoPiLow = 2.44929359829470635445e-16;

}  // namespace

double portable_log(double x) {
    int exponent = 0;
    double m = std::frexp(x, &exponent);  // exact: x = m 2^exponent, m in [0.5, 1)
    if (m < 0.70710678118654752440) {
        m *= 2;
        --exponent;
    }
    // log m = 2 atanh s, s = (m - 1) / (m + 1), |s| < 0.172: the series s + s^3/3 + ...
    // to s^25/25 leaves less than 1e-19 (s^2 < 0.0295).
    const double s = (m - 1) / (m + 1), s2 = s * s;
    static constexpr double kOdd[] = {1.0,      1.0 / 3,  1.0 / 5,  1.0 / 7,  1.0 / 9,  1.0 / 11, 1.0 / 13,
                                      1.0 / 15, 1.0 / 17, 1.0 / 19, 1.0 / 21, 1.0 / 23, 1.0 / 25};
    double sum = kOdd[12];
    for (int k = 11; k >= 0; --k) sum = sum * s2 + kOdd[k];
    return exponent * kLn2High + (exponent * kLn2Low + 2 * s * sum);
}

double portable_exp(double x) {
    const double k = std::nearbyint(x / (kLn2High + kLn2Low));
    const double r = (x - k * kLn2High) - k * kLn2Low;  // |r| <= 0.35
    // Taylor to r^18/18!, by Horner: the rest is below 1e-24.
    static constexpr double kInverse[] = {0,        1.0,      1.0 / 2,  1.0 / 3,  1.0 / 4,  1.0 / 5,  1.0 / 6,
                                          1.0 / 7,  1.0 / 8,  1.0 / 9,  1.0 / 10, 1.0 / 11, 1.0 / 12, 1.0 / 13,
                                          1.0 / 14, 1.0 / 15, 1.0 / 16, 1.0 / 17, 1.0 / 18};
    double sum = 1;
    for (int n = 18; n >= 1; --n) sum = 1 + sum * r * kInverse[n];
    return std::ldexp(sum, static_cast<int>(k));
}

namespace {

// x less the nearest multiple of 2 pi: within [-pi, pi].
double reduced(double x) {
    const double k = std::nearbyint(x / (kTwoPiHigh + kTwoPiLow));
    return (x - k * kTwoPiHigh) - k * kTwoPiLow;
}

}  // namespace

double portable_cos(double x) {
    const double r = reduced(x), r2 = r * r;
    double term = 1, sum = 1;
    for (int n = 2; n <= 40; n += 2) {
        term *= -r2 / (n * (n - 1));
        sum += term;
    }
    return sum;
}

double portable_sin(double x) {
    const double r = reduced(x), r2 = r * r;
    double term = r, sum = r;
    for (int n = 3; n <= 41; n += 2) {
        term *= -r2 / (n * (n - 1));
        sum += term;
    }
    return sum;
}
