// smartpa-tune plot: magnitude responses of the block's second-order sections as SVG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "encoding.h"
#include "prediction.h"
#include "speaker_prediction.h"

// What a section's legend says, after name ("band 3", "section 1", "HP_FILTER_B0"): its
// design in text form where its words are exactly one ("band 3: peak 1 kHz +2 dB Q 1.4",
// "band 9: flat"), else "coefficients", or "all zeros".
std::string section_legend(const std::string& name, const SectionWords& words);

struct PlotOptions {
    std::string title;
    std::string subtitle;  // a second line under the title, when not empty
    bool fixed_range = false;  // else each panel's range follows its curves
    double db_low = -48.0;
    double db_high = 12.0;
};

// Why a fixed range LOW:HIGH cannot be drawn (LOW not below HIGH, a span that overflows
// or is too small to scale the coordinates by), or "" when it can.
std::string db_range_fault(double low, double high);

// An SVG of three panels over 20 Hz to 24 kHz on a log axis, each curve on the display
// grid (response.h): the equaliser (each band,
// and the cascade of its first EQ_NBANDS sections), the MBDRC sections, and every other
// section. One path of class "section" per section that is neither all zeros nor flat,
// legend and title its section_legend; in each panel with flat sections one path of class
// "flat" at 0 dB naming them; one path of class "cascade". A curve that leaves its
// panel's range has a mark of class "clip-mark" at the edge where it leaves, and its
// legend ends in a triangle pointing that way; sections of all zeros are listed.
std::string plot_svg(const uint8_t* block, const PlotOptions& options);

// One tuning's block in a plot, named in the legends when two are overlaid; with a
// prediction (prediction.h), the equaliser's panel also draws the measured response
// (class "measured", once), the target ("target"), the predicted response ("predicted")
// and the residual ("residual").
// What the source's equaliser does to a speaker (speaker_prediction.h): curves on the
// display grid and the pink-noise figures, for its profile.
struct SpeakerPlot {
    const SpeakerProfile* profile;
    SpeakerCurves curves;
    NoiseFigures noise;
};

struct PlotSource {
    std::string name;  // "tuning.txt mode 1"; "" for a plot of one tuning
    const uint8_t* block;
    const Prediction* prediction = nullptr;
    const SpeakerPlot* speaker = nullptr;
};

// The same SVG for one or two sources: a section the same in both is drawn once; one that
// differs is drawn for each, its legend prefixed by the source's name, the second's lines
// dash-dotted, and each source has its own cascade (and predicted and residual curves).
// A panel whose legend is longer than it grows to hold it. With a speaker (any source's),
// two panels follow the equaliser's on logarithmic axes: the cone's peak excursion for a
// sine (class "excursion" for each source, "flat-excursion" for the flat cascade, once a
// profile) with Xmax (class "limit"), and the coil's power for that sine ("power",
// "flat-power") with the rating ("limit"); their notes give the pink-noise figures.
std::string plot_svg(const std::vector<PlotSource>& sources, const PlotOptions& options);
