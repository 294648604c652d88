/*
 * Sets a measurement, a target and the block's cascade about one zero: the measurement's median
 * over low_hz to high_hz is taken off all the curves, so that they share the cascade's dB axis.
 */
#include "prediction.h"

#include <cmath>
#include <cstddef>

#include "response.h"
#include "target.h"

Prediction predict(const uint8_t* block, const std::vector<double>& grid, const std::vector<double>& measured_db,
                   const std::vector<double>& target_db, double low_hz, double high_hz,
                   std::optional<double> level_db) {
    Prediction p;
    const double measured_level = median_level(measured_db, grid, low_hz, high_hz);
    p.measured_level = std::isnan(measured_level) ? 0 : measured_level;
    const std::vector<double> cascade = cascade_in_use_db(block, FrequencyGrid(grid));
    for (size_t i = 0; i < grid.size(); ++i) {
        p.measured.push_back(measured_db[i] - p.measured_level);
        p.predicted.push_back(p.measured.back() + cascade[i]);
    }
    const double target_level = median_level(target_db, grid, low_hz, high_hz);
    // With level_db at -20, a measured median of -26 and a target median of 2, the shift is -20 +
    // 26 - 2 = 4 dB.
    const double shift = level_db.value_or(p.measured_level) - p.measured_level -
                         (std::isnan(target_level) ? 0 : target_level);
    for (size_t i = 0; i < grid.size(); ++i) {
        p.target.push_back(target_db[i] + shift);
        p.residual.push_back(p.predicted[i] - p.target[i]);
    }
    return p;
}
