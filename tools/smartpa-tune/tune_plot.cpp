// smartpa-tune plot: magnitude responses of the block's filter sections as SVG.
#include "tune_commands.h"

#include <cstdio>
#include <optional>

#include "exit_codes.h"
#include "fit.h"
#include "messages.h"
#include "plot.h"
#include "prediction.h"
#include "response.h"
#include "rules.h"

namespace {

// Handed to usage_error with each complaint and to plot_command with the command, so its options
// and exit statuses have to change together with run_plot.
const char kPlotUsage[] =
    "usage: smartpa-tune plot FILE [FILE2] --mode N [--against-mode M] -o OUT.svg\n"
    "           [--db-range LOW:HIGH] [--measured M [--target T] [--range LOW-HIGH] [--level DB]]\n"
    "           [--speaker PROFILE ...]\n"
    "\n"
    "Writes an SVG of the magnitude responses (dB over 20 Hz to 24 kHz on a log axis, at\n"
    "48 kHz) of the second-order sections in the block of mode N: the equaliser's bands and\n"
    "the cascade of its first EQ_NBANDS sections, the MBDRC sections, and every other\n"
    "section (HP_FILTER_B0, EXC_HP_FILTER_PARAM, PIL_FILT_PARAM_ and the rest). Each\n"
    "legend names the section's design (band 3: peak 1 kHz +2 dB Q 1.4) or says\n"
    "coefficients; flat sections share one dotted line at 0 dB; sections of all zeros are\n"
    "listed, without a curve. Each panel's dB range follows its curves, or is LOW to HIGH\n"
    "for all with --db-range; a curve that leaves it is marked at the edge, and its legend\n"
    "ends in a triangle pointing that way. Any browser opens the file; hovering a curve\n"
    "names it. An error of the rules of meaning in a block drawn (an unstable section, whose\n"
    "curve is its formula, not what it does) is told on standard error as lint tells it.\n"
    "\n"
    "Two tunings overlaid: FILE and FILE2 for mode N, or modes N and M of FILE with\n"
    "--against-mode M. A section the same in both is drawn once; one that differs is drawn\n"
    "for each, its legend naming the tuning, the second's lines dash-dotted; each has its\n"
    "own cascade.\n"
    "\n"
    "--measured M (a file as fit reads it) adds to the equaliser's panel the measured\n"
    "response (less its median over the range, so that it lies about 0 dB), the target\n"
    "(--target, as for fit; flat by default) at the level fit sets it at (M's median, or\n"
    "--level DB in M's dB), the predicted response (measured + cascade) and the residual\n"
    "(predicted - target: the error fit lowers); --range sets the band of those levels\n"
    "(default 100-10000).\n"
    "\n"
    "--speaker PROFILE (as often as there are speakers; each mode drawn with the profile\n"
    "whose modes hold it) adds two panels below the equaliser's: the cone's peak excursion\n"
    "for a sine at the profile's level, with Xmax, and the coil's power for that sine,\n"
    "with the rating, each flat and with the equaliser (each tuning's, when two are\n"
    "overlaid), and the figures for pink noise of crest factor 2: the equaliser alone, if\n"
    "nothing clips; VOLUME, DRC gains and other stages not counted.\n"
    "\n"
    "Exit status: 0 written; 2 bad usage (a mode no PROFILE plays among it); 3 a FILE, M,\n"
    "T or PROFILE cannot be read or is wrong;\n"
    "4 OUT cannot be written; 6 the read fails before section N; 7 no section N (or M).\n";

// Settles the options first, then loads one or two blocks, then builds one PlotSource for each and
// hands them to plot_svg. Slot 0 of the paired arrays is FILE in mode N; slot 1 is FILE2 in mode N
// or FILE in mode M, and is filled only when two tunings are overlaid. A failing step returns its
// status at once, so OUT is written only by the last line.
int run_plot(const Options& options) {
    std::vector<long> modes;
    const size_t files = options.operands.size();
    const std::string* against = options.value("against-mode");
    uint8_t against_mode = 0;
    // The tests run left to right and stop at the first that fails. Past this point there are one
    // or two operands and exactly one mode, which makes operands[0] and modes[0] valid below;
    // against_mode is filled in by the last test, as a side effect.
    if (files < 1 || files > 2 || !modes_of(options, &modes) || modes.size() != 1 || !options.has("output") ||
        (against != nullptr && (files != 1 || !parse_mode(*against, &against_mode)))) {
        return usage_error(kPlotUsage, "plot takes FILE [FILE2], one --mode from 0 to 255 (and --against-mode M for "
                                       "one FILE) and -o OUT.svg");
    }
    PlotOptions plot;
    // Both halves have to parse and LOW has to lie strictly below HIGH: -30:12 passes, 12:12 does
    // not.
    if (const std::string* range = options.value("db-range")) {
        const size_t colon = range->find(':');
        if (colon == std::string::npos || !parse_decimal(range->substr(0, colon), &plot.db_low) ||
            !parse_decimal(range->substr(colon + 1), &plot.db_high) || !(plot.db_low < plot.db_high)) {
            return usage_error(kPlotUsage, "--db-range takes LOW:HIGH with LOW below HIGH, such as -30:12");
        }
        // A range in the right order may still be one that cannot be drawn; the reason comes back
        // as text, and empty text means there is none.
        if (const std::string fault = db_range_fault(plot.db_low, plot.db_high); !fault.empty()) {
            return usage_error(kPlotUsage, "--db-range " + *range + " cannot be drawn: " + fault);
        }
        plot.fixed_range = true;
    }
    // These defaults hold when --range is absent. The band is used only by predict, to set the
    // levels of the measured and target curves; it does not narrow the plot.
    double low_hz = 100, high_hz = 10000;
    if (const std::string* t = options.value("range"); t && !(parse_decimal_range(*t, &low_hz, &high_hz) && low_hz < high_hz)) {
        return usage_error(kPlotUsage, "--range takes LOW-HIGH in Hz, such as 100-10000");
    }
    // Left empty without --level, so that a level of 0 dB given by the user stays distinct from no
    // level at all.
    std::optional<double> level_db;
    if (const std::string* t = options.value("level")) {
        double level = 0;
        if (!parse_decimal(*t, &level)) return usage_error(kPlotUsage, "--level takes dB, such as 85");
        level_db = level;
    }
    // The tunings: FILE mode N, and FILE2 mode N or FILE mode M.
    const std::string& path = options.operands[0];
    // With one operand, back() is FILE again, which is what --against-mode needs: the second block
    // is then read from the same path.
    const std::string& other_path = options.operands.back();
    std::vector<InputFile> inputs = {{"FILE", path}};
    if (files == 2) inputs.push_back({"FILE2", other_path});
    if (const int status = declare_inputs(options, inputs)) return status;
    // Equals modes[0] when two files are compared or nothing is overlaid.
    const long other_mode = against != nullptr ? against_mode : modes[0];
    RuleOptions rule_options;
    int status = kExitOk;
    if (!read_rule_options(options, kPlotUsage, &rule_options, &status)) return status;
    const long drawn_modes[2] = {modes[0], other_mode};
    // Looks up a profile for both slots before a block is loaded, so a mode that no PROFILE plays
    // ends the run early. Without an overlay both slots hold the same mode and the second pass
    // repeats the first.
    for (size_t k = 0; k < (options.has("speaker") ? 2u : 0u); ++k) {
        const SpeakerProfile* profile = nullptr;
        if (const int status = profile_of_mode(rule_options, drawn_modes[k], kPlotUsage, &profile)) return status;
    }
    const bool overlaid = files == 2 || against != nullptr;
    // The drawing sources below point into these blocks, so they have to live until plot_svg
    // returns.
    ModeBlock blocks[2];
    TuningRead reads[2];
    if (const int status = load_block(path, modes[0], &blocks[0], &reads[0])) return status;
    if (overlaid) {
        if (const int status = load_block(other_path, other_mode, &blocks[1], &reads[1])) return status;
    }
    // An unstable section has no response to draw: the curve of its formula is not what it does.
    for (size_t k = 0; k < (overlaid ? 2u : 1u); ++k) {
        // With --against-mode there is one operand for two passes, so k = 1 falls back to operand
        // 0.
        const std::string& file = options.operands[k < files ? k : 0];
        // The errors are told on standard error and drawing goes on; they do not change the exit
        // status.
        for (const std::string& line : error_lines(file, blocks[k], k == 0 ? modes[0] : other_mode)) {
            fprintf(stderr, "%s\n", line.c_str());
        }
    }
    std::vector<double> measured, target;
    std::string target_name;
    if (options.has("measured")) {
        // Measurement and target are read once and shared, so two overlaid tunings are predicted
        // from the same data.
        if (const int status = measured_and_target(options, kPlotUsage, &measured, &target, &target_name)) return status;
    } else if (options.has("target") || options.has("level")) {
        return usage_error(kPlotUsage, "--target and --level go with --measured");
    }
    // The measurement, the target and the predictions all lie on this grid.
    const std::vector<double>& grid = display_grid().hz;
    // Fixed arrays, not growing vectors: sources keeps pointers to their elements, and those have
    // to stay put while it is filled and drawn.
    Prediction predictions[2];
    SpeakerPlot speakers[2];
    std::vector<PlotSource> sources;
    // Two files are named by their file names where those differ: the legends stay short.
    auto file_name = [](const std::string& p) { return p.substr(p.find_last_of('/') + 1); };
    // a/x.bin and b/x.bin share a file name, so both keep their full paths; a/x.bin and a/y.bin
    // become x.bin and y.bin.
    const bool short_names = files == 2 && file_name(path) != file_name(other_path);
    for (size_t k = 0; k < (overlaid ? 2u : 1u); ++k) {
        const std::string& file = options.operands[k < files ? k : 0];
        const std::string name = files == 2 ? (short_names ? file_name(file) : file) + " mode " + std::to_string(modes[0])
                                            : "mode " + std::to_string(k == 0 ? modes[0] : other_mode);
        // An empty measured means that --measured was not given; the same test decides below
        // whether a source carries a prediction.
        if (!measured.empty()) {
            predictions[k] = predict(blocks[k].bytes.data(), grid, measured, target, low_hz, high_hz, level_db);
        }
        // Stays null when no profile holds the mode, which is the case without --speaker.
        const SpeakerPlot* speaker = nullptr;
        if (const SpeakerProfile* profile = profile_for_mode(rule_options.speakers, drawn_modes[k])) {
            // The cone and coil figures come from the sections in use of this block, so each
            // overlaid tuning gets its own.
            const std::vector<SectionWords> cascade = sections_in_use(blocks[k].bytes.data());
            speakers[k] = {profile, speaker_curves(cascade, *profile, display_grid()),
                           pink_noise_figures(cascade, *profile)};
            speaker = &speakers[k];
        }
        // A single tuning passes an empty name, as there is no second one to tell it from.
        sources.push_back({overlaid ? name : "", blocks[k].bytes.data(), measured.empty() ? nullptr : &predictions[k],
                           speaker});
    }
    // Three forms: two files in one mode ("x.bin and y.bin, mode 3"), one file in two modes
    // ("x.bin, modes 3 and 5"), or one file in one mode ("x.bin, mode 3").
    plot.title = overlaid ? (files == 2 ? (short_names ? file_name(path) + " and " + file_name(other_path)
                                                       : path + " and " + other_path) +
                                              ", mode " + std::to_string(modes[0])
                                        : path + ", modes " + std::to_string(modes[0]) + " and " +
                                              std::to_string(other_mode))
                          : path + ", mode " + std::to_string(modes[0]);
    plot.title += ": magnitude responses at 48 kHz";
    if (!measured.empty()) {
        plot.subtitle = "measured " + *options.value("measured") + ", target " + target_name;
        // 147 bytes and three dots make 150. The byte at cut is the first one dropped: while it is
        // a continuation byte (10xxxxxx) the cut steps back, until it stands on the first byte of
        // a character and that character is dropped whole.
        size_t cut = 147;  // a long path cut short, never inside a UTF-8 character
        while (plot.subtitle.size() > 150 && cut > 0 && (plot.subtitle[cut] & 0xC0) == 0x80) --cut;
        if (plot.subtitle.size() > 150) plot.subtitle = plot.subtitle.substr(0, cut) + "...";
    }
    // The SVG is built in full before the output is written, and the status of that write is the
    // command's.
    return write_output(options.value("output"), plot_svg(sources, plot));
}

}  // namespace

// Each option that run_plot asks for by name has to be listed here, either spelled out or through
// one of the shared k...Option entries.
Command plot_command() {
    return {"plot", kPlotUsage, {kModeOption, kOutputOption, {"db-range", 0, true}, {"against-mode", 0, true},
                              {"measured", 0, true}, {"target", 0, true}, {"range", 0, true}, {"level", 0, true},
                              kSpeakerOption},
            run_plot};
}
