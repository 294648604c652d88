/*
 * Fits parameters by linearising the residuals around the current point, solving the damped normal
 * equations for a step, and keeping the step when it lowers the cost. Refused steps raise the
 * damping and are tried again from the same point, while accepted ones lower it for the next
 * iteration. The cost and residuals move together with x, so the next Jacobian starts from values
 * already worked out.
 */
#include "least_squares.h"

#include <algorithm>
#include <cmath>

namespace {

// A NaN or overflowed sum becomes infinity, which never compares below a finite cost, so such a
// trial is refused.
double half_sum_of_squares(const std::vector<double>& r) {
    double sum = 0;
    for (const double value : r) sum += value * value;
    return std::isfinite(sum) ? sum / 2 : INFINITY;
}

// Solves a x = b for a symmetric positive definite a of size n by Gaussian elimination
// with partial pivoting; false when a step has no pivot.
bool solve_system(std::vector<double> a, std::vector<double> b, size_t n, std::vector<double>* x) {
    for (size_t col = 0; col < n; ++col) {
        size_t pivot = col;
        for (size_t row = col + 1; row < n; ++row) {
            if (std::fabs(a[row * n + col]) > std::fabs(a[pivot * n + col])) pivot = row;
        }
        // Written as a negated comparison so that a NaN pivot fails as well as a zero one.
        if (!(std::fabs(a[pivot * n + col]) > 0)) return false;
        if (pivot != col) {
            for (size_t k = 0; k < n; ++k) std::swap(a[col * n + k], a[pivot * n + k]);
            std::swap(b[col], b[pivot]);
        }
        for (size_t row = col + 1; row < n; ++row) {
            const double factor = a[row * n + col] / a[col * n + col];
            for (size_t k = col; k < n; ++k) a[row * n + k] -= factor * a[col * n + k];
            b[row] -= factor * b[col];
        }
    }
    x->assign(n, 0);
    // The unsigned index is tested before it is decremented, so the loop runs from n - 1 down to 0
    // without wrapping.
    for (size_t row = n; row-- > 0;) {
        double sum = b[row];
        for (size_t k = row + 1; k < n; ++k) sum -= a[row * n + k] * (*x)[k];
        (*x)[row] = sum / a[row * n + row];
    }
    return true;
}

}  // namespace

LeastSquaresResult least_squares(const Residuals& residuals, std::vector<double> x,
                                 const LeastSquaresSettings& settings) {
    LeastSquaresResult result;
    const size_t n = x.size();
    std::vector<double> r, moved_r;
    residuals(x, &r);
    ++result.evaluations;
    double cost = half_sum_of_squares(r);
    const size_t rows = r.size();
    std::vector<double> jacobian(rows * n);
    double damping = 1e-3;
    for (int iteration = 0; iteration < settings.max_iterations && std::isfinite(cost); ++iteration) {
        for (size_t k = 0; k < n; ++k) {
            std::vector<double> moved = x;
            // With a relative step of 1e-7, x = -200 moves by -2e-5 and x = 0.5 by 1e-7.
            const double h = settings.relative_step * (x[k] < 0 ? -1 : 1) * std::max(1.0, std::fabs(x[k]));
            moved[k] += h;
            residuals(moved, &moved_r);
            ++result.evaluations;
            // The step taken, as the sum rounded it.
            const double taken = moved[k] - x[k];
            for (size_t i = 0; i < rows; ++i) jacobian[i * n + k] = (moved_r[i] - r[i]) / taken;
        }
        // The gradient is accumulated with its sign reversed, so the solved step points downhill
        // and is added to x.
        std::vector<double> normal(n * n, 0.0), gradient(n, 0.0);
        for (size_t i = 0; i < rows; ++i) {
            const double* row = &jacobian[i * n];
            for (size_t c = 0; c < n; ++c) {
                gradient[c] -= row[c] * r[i];
                for (size_t d = 0; d < n; ++d) normal[c * n + d] += row[c] * row[d];
            }
        }
        bool improved = false;
        for (int attempt = 0; attempt < 16 && !improved; ++attempt) {
            std::vector<double> damped = normal, step;
            // Damping scales with each diagonal entry; the 1e-12 keeps a pivot for a parameter
            // that moves no residual.
            for (size_t c = 0; c < n; ++c) damped[c * n + c] += damping * (normal[c * n + c] + 1e-12);
            if (!solve_system(damped, gradient, n, &step)) {
                damping *= 10;
                continue;
            }
            std::vector<double> trial = x;
            for (size_t c = 0; c < n; ++c) trial[c] += step[c];
            residuals(trial, &moved_r);
            ++result.evaluations;
            const double trial_cost = half_sum_of_squares(moved_r);
            if (trial_cost < cost) {
                // Must be worked out before cost is overwritten below.
                const bool converged = cost - trial_cost <= settings.cost_tolerance * cost;
                x = std::move(trial);
                r = moved_r;
                cost = trial_cost;
                damping = std::max(damping / 3, 1e-12);
                improved = true;
                // Ends the outer loop through its own condition.
                if (converged) iteration = settings.max_iterations;
            } else {
                damping *= 4;
            }
        }
        // Sixteen refusals have raised the damping at least 4^16 times, about 4e9, so the fit
        // stops at x.
        if (!improved) break;
    }
    result.x = std::move(x);
    result.cost = cost;
    return result;
}
