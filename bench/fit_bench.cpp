// smartpa_fit_bench: the equaliser's fit on a 2,000-point measurement with 8 bands: the
// whole fit's time and residual, and its joint refinement beside SciPy's least_squares
// from the same start on the same rows, and restarted from the whole fit's result
// (bench/fit_reference.py, which reads the problem this writes and prints the rows with
// the ratios; docs/benchmarks.md).
//
// Usage: smartpa_fit_bench [--smoke] PROBLEM.json
//   --smoke  one run of each, to show that it still runs; its figures mean nothing.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "best_seconds.h"
#include "fit.h"
#include "measurement.h"
#include "param_block.h"
#include "response.h"
#include "units.h"

namespace {

// The speaker: the inverse of eight designs over a flat line, with 0.3 dB of seeded noise.
const char* const kDesigns[] = {"lowshelf 120 Hz +4 dB Q 0.7", "peak 250 Hz -5 dB Q 2",  "peak 600 Hz +3 dB Q 1.5",
                                "peak 1.2 kHz -4 dB Q 3",      "peak 2.5 kHz +2 dB Q 1", "peak 4 kHz -6 dB Q 5",
                                "peak 7 kHz +3 dB Q 2",        "highshelf 9 kHz -3 dB Q 0.7"};

std::string measurement_text() {
    std::vector<Biquad> sections;
    for (const char* text : kDesigns) {
        FilterDesign design;
        SectionWords words;
        std::string message;
        if (!parse_design(text, &design, &message) || !design_words(design, &words, &message)) {
            fprintf(stderr, "%s: %s\n", text, message.c_str());
            exit(1);
        }
        sections.push_back(biquad_of(words));
    }
    std::mt19937 random(2026);
    std::uniform_real_distribution<double> noise(-0.52, 0.52);
    std::string text = "* Freq(Hz) SPL(dB) Phase(degrees)\n";
    for (int i = 0; i < 2000; ++i) {
        const double f = 20 * std::pow(1000.0, i / 1999.0);
        double db = 84 + noise(random);
        for (const Biquad& s : sections) db -= section_db(s, f);
        char line[64];
        snprintf(line, sizeof(line), "%.4f %.4f 0\n", f, db);
        text += line;
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const bool smoke = argc == 3 && strcmp(argv[1], "--smoke") == 0;
    if (argc != (smoke ? 3 : 2)) {
        fprintf(stderr, "usage: smartpa_fit_bench [--smoke] PROBLEM.json\n");
        return 2;
    }
    const int runs = smoke ? 1 : 7;
    Measurement measurement;
    std::string error;
    if (!parse_measurement(measurement_text(), "measured", &measurement, &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const std::vector<double> grid = display_grid().hz;
    const std::vector<double> measured = resample_db(measurement, grid);
    const std::vector<double> flat(grid.size(), 0.0);
    ModeBlock block;
    if (!build_mode_block("[0]\nEQ_NBANDS,10\n[END]\n", 0, &block, &error)) return 1;
    set_equaliser_sections(&block, std::vector<SectionWords>(10, SectionWords{1 << 24, 0, 0, 0, 0}));
    FitLimits limits;
    limits.bands = {2, 3, 4, 5, 6, 7, 8, 9};

    FitResult result;
    const double fit_seconds = best_seconds(runs, [&] {
        if (!fit_equaliser(block.bytes.data(), grid, measured, flat, limits, &result, &error)) {
            fprintf(stderr, "%s\n", error.c_str());
            exit(1);
        }
    });
    FitStages stages;
    if (!fit_stages(block.bytes.data(), grid, measured, flat, limits, &stages, &error)) return 1;
    std::vector<std::array<double, 3>> refined;
    const double refine_seconds = best_seconds(runs, [&] { refined = fit_stages_refined(stages); });
    FitStages fitted = stages;
    fit_stages_from(result, &fitted);

    nlohmann::json problem = nlohmann::json::parse(fit_stages_json(stages));
    problem.update({
        {"refined", refined},
        {"fitted", nlohmann::json::parse(fit_stages_json(fitted))},
        {"refine_seconds", refine_seconds},
        {"fit_seconds", fit_seconds},
        {"fit_rms_db", result.after.rms_db},
        {"runs", runs},
    });
    std::ofstream(argv[argc - 1]) << problem.dump() << "\n";
    printf("fit, 8 bands on 2,000 points: %.1f ms, residual RMS %.3f dB over 100 Hz to 10 kHz (from %.3f before)\n",
           fit_seconds * 1e3, result.after.rms_db, result.before.rms_db);
    printf("joint refinement alone, from the start of %.3f dB: %.1f ms, %.3f dB\n", fit_stages_rms(stages, stages.start),
           refine_seconds * 1e3, fit_stages_rms(stages, refined));
    return 0;
}
