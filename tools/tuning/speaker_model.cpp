/*
 * Evaluates a driver's small-signal behaviour one frequency at a time, in SI units. The force
 * factor is derived from the driver's mass on each call rather than stored, so impedance,
 * excursion and current rest on the same few parameters and share no state.
 */
#include "speaker_model.h"

#include <cmath>

#include "response.h"

namespace {

using Complex = std::complex<double>;

double angular(double hertz) { return 2 * kPi * hertz; }

// K(s) = Mms s^2 + Rms s + Kms at s = jw.
Complex mechanical(const Driver& d, double hertz) {
    const double ws = angular(d.fs_hz), w = angular(hertz);
    const Complex s(0, w);
    return d.mms_kg * s * s + (ws * d.mms_kg / d.qms) * s + ws * ws * d.mms_kg;
}

}  // namespace

double force_factor(const Driver& d) { return std::sqrt(angular(d.fs_hz) * d.mms_kg * d.re_ohm / d.qes); }

double moving_mass_of_force_factor(const Driver& d, double bl_tm) {
    // Reads fs_hz, re_ohm and qes but not mms_kg, so it can be called while the mass is still
    // unset.
    return bl_tm * bl_tm * d.qes / (angular(d.fs_hz) * d.re_ohm);
}

Complex coil_impedance(const Driver& d, double hertz) {
    const Complex s(0, angular(hertz));
    Complex z = d.re_ohm + s * d.le_h;
    if (d.inductance == Inductance::kLossy) z += s * d.l2_h * d.r2_ohm / (d.r2_ohm + s * d.l2_h);
    return z;
}

Complex speaker_impedance(const Driver& d, double hertz) {
    const Complex s(0, angular(hertz));
    const double bl = force_factor(d);
    return coil_impedance(d, hertz) + bl * bl * s / mechanical(d, hertz);
}

Complex excursion_per_volt(const Driver& d, double hertz) {
    // x = Bl i / K(s), i = V / Z: x / V = Bl / (Zcoil K + Bl^2 s).
    const Complex s(0, angular(hertz));
    const double bl = force_factor(d);
    return bl / (coil_impedance(d, hertz) * mechanical(d, hertz) + bl * bl * s);
}

Complex current_per_volt(const Driver& d, double hertz) { return 1.0 / speaker_impedance(d, hertz); }

double moving_mass_of_added_mass(double fs_hz, double loaded_fs_hz, double madd_kg) {
    // The negated comparisons also send a NaN frequency to the NaN result. With 800 Hz falling to
    // 400 Hz the ratio is 2, so the mass is madd_kg / 3.
    if (!(loaded_fs_hz < fs_hz) || !(loaded_fs_hz > 0)) return NAN;
    const double ratio = fs_hz / loaded_fs_hz;
    return madd_kg / (ratio * ratio - 1);
}
