// A small damped least squares (Levenberg-Marquardt) over a few unbounded parameters:
// the impedance fit's. The Jacobian is numeric, by forward differences with a relative
// step, h = step * max(1, |x|) (signed as x), the step SciPy's least_squares takes as
// diff_step: the benchmark sets the two side by side on the same problem.
#pragma once

#include <functional>
#include <vector>

struct LeastSquaresSettings {
    double relative_step = 1e-7;
    int max_iterations = 200;
    // Stop once an accepted step lowers the cost by less than this share of it.
    double cost_tolerance = 1e-12;
};

struct LeastSquaresResult {
    std::vector<double> x;
    double cost = 0;  // half the sum of the squared residuals, as SciPy reports it
    int evaluations = 0;
};

// Residuals r(x) into *r (always the same count); a non-finite residual counts as an
// infinite cost, so a step that leaves the model's domain is refused.
using Residuals = std::function<void(const std::vector<double>& x, std::vector<double>* r)>;

LeastSquaresResult least_squares(const Residuals& residuals, std::vector<double> start,
                                 const LeastSquaresSettings& settings = LeastSquaresSettings());
