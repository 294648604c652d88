// smartpa-tune plot: magnitude responses of the block's second-order sections as SVG.
#pragma once

#include <cstdint>
#include <string>

#include "encoding.h"
#include "filter_design.h"

constexpr double kPlotSampleRate = kBlockSampleRate;

Biquad biquad_at(const uint8_t* block, const FilterSectionPlace& place);

struct PlotOptions {
    std::string title;
    bool fixed_range = false;  // else each panel's range follows its curves
    double db_low = -48.0;
    double db_high = 12.0;
};

// An SVG of three panels over 20 Hz to 24 kHz on a log axis: the equaliser (each band,
// and the cascade of its first EQ_NBANDS sections), the MBDRC sections, and every other
// section. One path of class "section" per section that is not all zeros, and one of
// class "cascade".
std::string plot_svg(const uint8_t* block, const PlotOptions& options);
