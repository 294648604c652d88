// The driver's equations: the one model of a moving-coil speaker in a closed box or on a
// baffle that the impedance fit, the excursion and power predictions and their tests use.
//
// The small-signal model, in SI units: the voice coil's resistance Re and its inductance
// Zl(s), in series with the motional impedance Bl^2 s / K(s), where
// K(s) = Mms s^2 + Rms s + Kms is the moving mass, the mechanical loss and the stiffness
// (Kms = 1 / Cms) of the cone. From the Thiele-Small parameters:
//   ws = 2 pi fs,  Kms = ws^2 Mms,  Rms = ws Mms / Qms,  Bl^2 = ws Mms Re / Qes.
// The inductance is either plain, Zl = s Le, or lossy, the LR-2 model: Le in series with
// L2 parallel to R2, Zl = s Le + s L2 R2 / (R2 + s L2), which follows the eddy-current
// losses that make a coil's rise slower than a plain inductance's.
// Everything is a rational function of s: an independent computation (SciPy's freqs on
// the same polynomials) can check it point by point.
//
// A vented box or a passive radiator adds a second resonance that this model lacks.
#pragma once

#include <complex>

enum class Inductance {
    kPlain,  // Zl = s Le
    kLossy,  // Zl = s Le + s L2 R2 / (R2 + s L2)
};

struct Driver {
    Inductance inductance = Inductance::kPlain;
    double re_ohm = 0;
    double le_h = 0;
    double l2_h = 0;    // lossy only
    double r2_ohm = 0;  // lossy only
    double fs_hz = 0;
    double qms = 0;
    double qes = 0;
    double mms_kg = 0;  // the moving mass; with_force_factor or with_moving_mass sets it
};

// Bl from the moving mass, and the moving mass from Bl: Bl^2 = ws Mms Re / Qes.
double force_factor(const Driver& driver);  // T m
double moving_mass_of_force_factor(const Driver& driver, double bl_tm);  // kg

// The voice coil's impedance, the speaker's whole impedance, at a frequency in Hz.
std::complex<double> coil_impedance(const Driver& driver, double hertz);
std::complex<double> speaker_impedance(const Driver& driver, double hertz);

// The cone's displacement per volt across the terminals, in m/V, and the coil's current
// per volt (1 / the impedance), in A/V.
std::complex<double> excursion_per_volt(const Driver& driver, double hertz);
std::complex<double> current_per_volt(const Driver& driver, double hertz);

// The mass an added mass madd_kg shows, from the resonance without it (fs_hz) and with
// it: Mms = Madd / ((fs / fs')^2 - 1). NaN when fs' is not below fs.
double moving_mass_of_added_mass(double fs_hz, double loaded_fs_hz, double madd_kg);
