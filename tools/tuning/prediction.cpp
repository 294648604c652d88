#include "prediction.h"

#include <cstddef>

#include "response.h"
#include "target.h"

Prediction predict(const uint8_t* block, const std::vector<double>& grid, const std::vector<double>& measured_db,
                   const std::vector<double>& target_db, double low_hz, double high_hz) {
    Prediction p;
    const std::vector<double> zero(grid.size(), 0.0);
    p.measured_level = level_offset(measured_db, zero, grid, low_hz, high_hz);
    const std::vector<double> cascade = cascade_in_use_db(block, FrequencyGrid(grid));
    for (size_t i = 0; i < grid.size(); ++i) {
        p.measured.push_back(measured_db[i] - p.measured_level);
        p.predicted.push_back(p.measured.back() + cascade[i]);
    }
    const double shift = level_offset(p.predicted, target_db, grid, low_hz, high_hz);
    for (size_t i = 0; i < grid.size(); ++i) {
        p.target.push_back(target_db[i] + shift);
        p.residual.push_back(p.predicted[i] - p.target[i]);
    }
    return p;
}
