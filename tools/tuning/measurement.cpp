#include "measurement.h"

#include <cmath>

#include "columns.h"
#include "portable_math.h"

namespace {

const PointValue kMeasuredMagnitude = {"magnitude", "dB", "a dB value", "a response",
                                      {"raw", "spl", "magnitude", "mag", "db", "level", "gain", "amplitude"},
                                      // No response is a thousand decibels from anything: a bound
                                      // that keeps sums finite.
                                      -1000, 1000, false};

}  // namespace

bool parse_measurement(std::string_view text, const std::string& label, Measurement* measurement,
                       std::string* error) {
    ColumnPoints points;
    if (!read_column_points(text, label, kMeasuredMagnitude, &points, error)) return false;
    *measurement = {std::move(points.frequency), std::move(points.value), std::move(points.phase)};
    return true;
}

std::vector<double> resample_db(const Measurement& m, const std::vector<double>& grid) {
    // Grid points that the loop skips keep this NaN.
    std::vector<double> out(grid.size(), NAN);
    const size_t n = m.frequency.size();
    if (n < 2 || grid.empty()) return out;
    // Both cursors move only forward, which is why the grid has to rise; the points are then
    // walked about once, not again for each grid frequency.
    size_t next = 0;   // the first point at or above the grid frequency
    size_t first = 0;  // the first point of the grid point's cell
    for (size_t g = 0; g < grid.size(); ++g) {
        const double f = grid[g];
        if (f < m.frequency.front() || f > m.frequency.back()) continue;
        // The cell of a grid point: halfway to its neighbours on the log axis.
        const double below = g > 0 ? std::sqrt(grid[g - 1] * f) : f;
        // The upper edge is left out of the cell and is the next cell's lower edge, so no point
        // counts twice. On a grid of 100, 200, 400 the cell of 200 runs from about 141.4 to 282.8.
        // The first and last grid points have half a cell each.
        const double above = g + 1 < grid.size() ? std::sqrt(f * grid[g + 1]) : f;
        while (first < n && m.frequency[first] < below) ++first;
        double sum = 0;
        size_t count = 0;
        for (size_t k = first; k < n && m.frequency[k] < above; ++k) {
            sum += m.db[k];
            ++count;
        }
        if (count >= 2) {
            out[g] = sum / static_cast<double>(count);
            continue;
        }
        while (next < n && m.frequency[next] < f) ++next;
        // next is in range because f is not above the last frequency. It is 0 only when f equals
        // the first one, which is caught here, so next - 1 below is valid.
        if (m.frequency[next] == f) {
            out[g] = m.db[next];
            continue;
        }
        const double f0 = m.frequency[next - 1], f1 = m.frequency[next];
        // The share of the way on the log axis: from 0 dB at 100 Hz to 6 dB at 400 Hz, 200 Hz
        // gives t = 0.5 and so 3 dB.
        const double t = portable_log(f / f0) / portable_log(f1 / f0);
        out[g] = m.db[next - 1] + t * (m.db[next] - m.db[next - 1]);
    }
    return out;
}
