// smartpa_impedance_bench: the impedance fit on a synthetic woofer with a lossy coil (1/48
// octave from 10 Hz to 20 kHz, seeded noise of 0.2 dB and 1 degree): the whole fit's time
// and residual, and one damped least squares from its first start beside SciPy's
// least_squares from the same start on the same residuals (bench/impedance_reference.py,
// which reads the problem this writes; docs/benchmarks.md). Both take the Jacobian by
// forward differences with the same relative step.
//
// Usage: smartpa_impedance_bench [--smoke] PROBLEM.json
//   --smoke  one run of each, to show that it still runs; its figures mean nothing.
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "best_seconds.h"
#include "impedance.h"
#include "least_squares.h"
#include "response.h"

namespace {

ImpedanceCurve woofer_curve() {
    Driver d;
    d.inductance = Inductance::kLossy;
    d.re_ohm = 5.6;
    d.le_h = 0.5e-3;
    d.l2_h = 1.5e-3;
    d.r2_ohm = 8;
    d.fs_hz = 50;
    d.qms = 4;
    d.qes = 0.4;
    d.mms_kg = 0.02;
    std::mt19937 random(2026);
    std::normal_distribution<double> noise(0, 1);
    ImpedanceCurve curve;
    for (int k = 0;; ++k) {
        const double f = 10 * std::pow(2.0, k / 48.0);
        if (f > 20000 * (1 + 1e-12)) break;
        const std::complex<double> z = speaker_impedance(d, f);
        curve.frequency.push_back(f);
        curve.ohm.push_back(std::abs(z) * std::pow(10, 0.2 * noise(random) / 20));
        curve.phase.push_back(std::arg(z) * 180 / kPi + noise(random));
    }
    return curve;
}

}  // namespace

int main(int argc, char** argv) {
    const bool smoke = argc == 3 && strcmp(argv[1], "--smoke") == 0;
    if (argc != (smoke ? 3 : 2)) {
        fprintf(stderr, "usage: smartpa_impedance_bench [--smoke] PROBLEM.json\n");
        return 2;
    }
    const int runs = smoke ? 1 : 20;
    const ImpedanceCurve curve = woofer_curve();
    std::string error;
    ImpedanceFit fit;
    const double fit_seconds = best_seconds(runs, [&] {
        if (!fit_impedance(curve, Inductance::kLossy, &fit, &error)) {
            fprintf(stderr, "%s\n", error.c_str());
            exit(1);
        }
    });
    const std::vector<double> start = impedance_fit_starts(curve, Inductance::kLossy, &error).front();
    const Residuals residuals = [&](const std::vector<double>& x, std::vector<double>* r) {
        impedance_residuals(curve, Inductance::kLossy, x, r);
    };
    const LeastSquaresSettings settings;
    LeastSquaresResult one;
    const double one_seconds = best_seconds(runs, [&] { one = least_squares(residuals, start, settings); });
    std::vector<double> r;
    residuals(start, &r);
    double start_cost = 0;
    for (const double v : r) start_cost += v * v / 2;
    const nlohmann::json problem = {
        {"frequency", curve.frequency}, {"ohm", curve.ohm}, {"phase", curve.phase}, {"start", start},
        {"relative_step", settings.relative_step}, {"cost_tolerance", settings.cost_tolerance},
        {"start_cost", start_cost}, {"cost", one.cost}, {"x", one.x}, {"evaluations", one.evaluations},
        {"seconds", one_seconds}, {"runs", runs}};
    std::ofstream(argv[argc - 1]) << problem.dump() << "\n";
    printf("impedance fit, lossy model, %zu points: %.2f ms (every start), residual RMS %.3f dB, %.3f degrees\n",
           curve.frequency.size(), fit_seconds * 1e3, fit.rms_db, fit.rms_degrees);
    printf("one least squares from the first start (cost %.4g): %.2f ms, cost %.6g, %d evaluations\n", start_cost,
           one_seconds * 1e3, one.cost, one.evaluations);
    return 0;
}
