// A speaker's impedance curve, as measurement programs write it (ZMA, or CSV of
// frequency, ohms and phase), and the fit of the driver's model (speaker_model.h) to it.
//
// The text is read by the rules of columns.h, the value in ohms: the column named
// impedance, z, ohm, ohms, magnitude, mag or value (the first of them); a value not above
// 0 ohm or above 1 Mohm is refused. The phase, in degrees, is optional. Every point is
// kept as it is, below 20 Hz too: no grid.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "speaker_model.h"

struct ImpedanceCurve {
    std::vector<double> frequency;  // Hz, rising
    std::vector<double> ohm;        // |Z|
    std::vector<double> phase;      // degrees; empty when the file has none
};

// The points of text. False, with "label:LINE: message" in error.
bool parse_impedance(std::string_view text, const std::string& label, ImpedanceCurve* curve, std::string* error);

// The model's parameters as the fit moves them: the logarithms of Re, fs, Qms, Qes and
// Le, and for the lossy inductance of L2 and R2, all in SI units.
std::vector<double> impedance_parameters(const Driver& driver);
Driver driver_of_parameters(Inductance inductance, const std::vector<double>& x);

// The residuals the fit minimises, for the model at x: at each point ln|Z| - ln|Z
// measured| and, with a phase, the phase difference in radians (wrapped to +-pi).
void impedance_residuals(const ImpedanceCurve& curve, Inductance inductance, const std::vector<double>& x,
                         std::vector<double>* r);

// Where the fit starts: the resonance is the highest |Z| below the lowest |Z| (so below
// the inductive rise, which in a woofer can be higher than its resonance peak), Re that
// lowest |Z| (its real part, with a phase), Qms and Qes from the width of the peak at
// sqrt(Zmax Re), Le from the reactance at the highest frequency. The lossy model has
// several starts, from a few splits of that inductance. Empty, with the reason in
// error, for a curve without such a resonance.
std::vector<std::vector<double>> impedance_fit_starts(const ImpedanceCurve& curve, Inductance inductance,
                                                      std::string* error);

struct ImpedanceFit {
    Driver driver;         // its moving mass 1 kg: an impedance alone does not give it
    double rms_db = 0;     // of 20 log10 |Z| against the curve
    double rms_degrees = 0;  // of the phase; 0 without one
    double cost = 0;       // half the sum of the squared residuals
};

// The model fitted to the curve by damped least squares from each start, the best kept.
// False, with the reason in error, when the curve has no resonance to start from.
bool fit_impedance(const ImpedanceCurve& curve, Inductance inductance, ImpedanceFit* fit, std::string* error);
