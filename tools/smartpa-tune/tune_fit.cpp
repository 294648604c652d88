// smartpa-tune fit: the equaliser fitted to a measurement, as units.
#include "tune_commands.h"

#include "exit_codes.h"
#include "files.h"
#include "fit.h"
#include "messages.h"
#include "response.h"

namespace {

// Fits one mode's equaliser to a measured response and writes the whole tuning file back as units.
// The limits are gathered from the options first, then the block is loaded, because the choice of
// bands depends on it; only then are the limits checked together and the curves read.
// fit_equaliser works from the block's bytes, and its result is put back into the same block in
// memory, which write_judged_units judges and writes. The report comes last, so it is printed only
// for a fit whose units file was written.
const char kFitUsage[] =
    "usage: smartpa-tune fit FILE --mode N --measured M [--target T] [--bands LIST]\n"
    "           [--range LOW-HIGH] [--level DB] [--max-boost DB] [--max-cut DB]\n"
    "           [--q-range LOW-HIGH] [--types peak,lowshelf,highshelf] [--boost-budget DB]\n"
    "           [--speaker PROFILE ... [--excursion-budget DB] [--power-budget DB]] -o UNITS\n"
    "\n"
    "Fits the equaliser of mode N of FILE to the measured response M, so that M plus the\n"
    "equaliser's cascade comes as close to the target as the limits allow, and writes a\n"
    "units file of every section of FILE, as decode without --mode writes it, with the\n"
    "fitted bands set in section N (encode makes it a tuning file; sign it then), once the\n"
    "rules of meaning find no error in its section N (each finding is told at its line of\n"
    "UNITS, as encode will tell it). The block has no plain gain, so the cascade's level is\n"
    "the loudness: the target is set at the level of M (its median over the range) or at\n"
    "--level, and the error counts from there. It prints the levels, the RMS and the largest\n"
    "error over the range before (with the file's equaliser) and after, the level change\n"
    "(the cascade after less before, at 1 kHz and on average over the range), and each\n"
    "band's design and the error in the octave around it.\n"
    "\n"
    "M, and a target curve, are text files: FRD or ZMA (frequency in Hz, dB, optional phase\n"
    "in degrees; lines starting with *, # or ; are comments), the text export of a\n"
    "measurement program (a header block of comments, then those columns), or a table with a\n"
    "header row naming the columns (frequency, freq, hz or f; the first of raw, spl,\n"
    "magnitude, mag, db, level, gain, amplitude; phase; or a column by its unit: Hz, dB),\n"
    "units in brackets or after a '/', the header the last line of any preamble of text.\n"
    "Fields are parted by one separator, the first of ';', a tab or ',' the first point\n"
    "holds, else blanks; with ';' a decimal comma is read. A target may also be an\n"
    "equaliser's GraphicEQ line (GraphicEQ: 20 -1.5; 30 -1.2; ...). A fault is told as\n"
    "M:LINE: message. Points are taken onto a 481-point log grid from 20 Hz to 24 kHz\n"
    "(averaged where a file is denser).\n"
    "\n"
    "  --target T       a curve file, or words, clauses parted by commas (default flat):\n"
    "                   flat | tilt T dB/oct (0 dB at 1 kHz) | bass B dB below F Hz |\n"
    "                   treble B dB above F Hz, e.g. 'tilt -1 dB/oct, bass +6 dB below 120 Hz'.\n"
    "                   (A file named like a word: ./flat.) The target is a shape: it is\n"
    "                   moved so that its median over the range is the level.\n"
    "  --bands LIST     the bands it sets, such as 2-9 or 2,4,6 (default: every band of the\n"
    "                   cascade, 0 to EQ_NBANDS - 1, that holds a flat, peak or shelf design);\n"
    "                   the others keep what FILE has\n"
    "  --range LOW-HIGH Hz where the error counts (default 100-10000)\n"
    "  --level DB       the target's level, in M's dB (default: M's median over the range)\n"
    "  --max-boost DB   the most a band may boost, and the most the fitted bands together\n"
    "                   may add anywhere from 20 Hz to 24 kHz, counted both from 0 dB and from\n"
    "                   the level (a --level 2 dB below M's leaves them DB - 2) (default 6)\n"
    "  --max-cut DB     the most a band may cut (default 12)\n"
    "  --q-range LOW-HIGH  each band's Q (default 0.3-8)\n"
    "  --types LIST     peak, lowshelf, highshelf, parted by commas (default all three)\n"
    "  --boost-budget DB  the largest gain of the whole cascade that the rules of meaning\n"
    "                   pass without a warning (default 12; lint --help)\n"
    "  --speaker PROFILE  the speaker of mode N (as often as there are speakers, each mode\n"
    "                   with the profile whose modes hold it; one must play mode N): the\n"
    "                   fit then never draws excursion-over-xmax (lint --help). Wherever\n"
    "                   the cone would pass Xmax at the profile's level, the cascade of the\n"
    "                   bands in use lifts it at most the excursion budget over a flat\n"
    "                   cascade (the bands kept count: a high-pass that cuts there leaves\n"
    "                   room). The fit without that ceiling stands when it keeps it;\n"
    "                   otherwise the report says where the ceiling held a band back, by\n"
    "                   how much, and the error without it. The rules that use the profile\n"
    "                   judge the section written, as lint --speaker does\n"
    "  --excursion-budget DB, --power-budget DB\n"
    "                   as for lint (3 dB each)\n"
    "Numbers are plain decimals (6, 0.5, 1e4).\n"
    "\n"
    "Bands are placed one at a time at the largest deviation, then refined together by\n"
    "least squares on the dB error to a local minimum; a band that cannot lower the error\n"
    "stays flat. The same inputs give the same file on every machine.\n"
    "\n"
    "Exit status: 0 written; 2 bad usage (a mode no PROFILE plays among it); 3 FILE, M, T\n"
    "or a PROFILE cannot be read or is wrong, or the limits do not fit the block (a band\n"
    "outside EQ_NBANDS, a level more than --max-boost below M's, bands kept that already\n"
    "drive the cone past the excursion budget); 4 UNITS cannot be written; 6 the read of\n"
    "FILE fails before section N; 7 FILE has no section N.\n";

// FILE itself is not changed: the fitted words live in block until write_judged_units sends them
// to the -o file. Status variables declared inside the if statements are local to them and hide
// the outer status, which serves rule_options_of alone.
int run_fit(const Options& options) {
    std::vector<long> modes;
    // --measured and -o are required here, not merely listed as options, and later steps depend on
    // it: the heading dereferences the value of --measured without another test.
    if (options.operands.size() != 1 || !modes_of(options, &modes) || modes.size() != 1 ||
        !options.has("measured") || !options.has("output")) {
        return usage_error(kFitUsage, "fit takes one FILE, one --mode from 0 to 255, --measured M and -o UNITS");
    }
    // limits starts with its defaults, and each option below overwrites only its own fields. An
    // option that is not given leaves them as they are, since the null test on its value skips the
    // parse.
    FitLimits limits;
    // Both ends are parsed straight into limits, so --range 100-10000 sets low_hz to 100 and
    // high_hz to 10000. A failed parse may leave them half set, which does not matter because the
    // command ends there.
    if (const std::string* t = options.value("range"); t && !parse_decimal_range(*t, &limits.low_hz, &limits.high_hz)) {
        return usage_error(kFitUsage, "--range takes LOW-HIGH in Hz, such as 100-10000");
    }
    if (const std::string* t = options.value("q-range"); t && !parse_decimal_range(*t, &limits.q_low, &limits.q_high)) {
        return usage_error(kFitUsage, "--q-range takes LOW-HIGH, such as 0.3-8");
    }
    // This checks only that the text is a number; whether the value makes sense with the others is
    // left to fit_limits_fault, once all the limits are known.
    if (const std::string* t = options.value("max-boost"); t && !parse_decimal(*t, &limits.max_boost_db)) {
        return usage_error(kFitUsage, "--max-boost takes dB, such as 6");
    }
    if (const std::string* t = options.value("max-cut"); t && !parse_decimal(*t, &limits.max_cut_db)) {
        return usage_error(kFitUsage, "--max-cut takes dB, such as 12");
    }
    // The level is parsed into a local first and stored only when it is a number. Without --level
    // the field is not touched, and the target is then set at the median of the measurement, so a
    // default such as 0 dB must not be stored here.
    if (const std::string* t = options.value("level")) {
        double level = 0;
        if (!parse_decimal(*t, &level)) return usage_error(kFitUsage, "--level takes dB, such as 85");
        limits.level_db = level;
    }
    if (const std::string* t = options.value("types"); t && !parse_fit_types(*t, &limits.types)) {
        return usage_error(kFitUsage, "--types takes peak, lowshelf, highshelf, parted by commas");
    }
    RuleOptions rule_options;
    int status = kExitOk;
    // The rule options are read before the block because the speaker's part of the limits, just
    // below, is taken from them.
    if (!rule_options_of(options, kFitUsage, &rule_options, &status)) return status;
    // The fit gets the profile of this mode alone, while rule_options keeps them all for the
    // judging at the end. The excursion budget is copied from the same options, so the fit's
    // ceiling and the rule that judges the result use one number; setting them apart could let the
    // fit draw a warning it was meant to avoid.
    if (options.has("speaker")) {
        // A mode that no given profile plays ends the command here, before the tuning file is
        // read.
        if (const int status = profile_of_mode(rule_options, modes[0], kFitUsage, &limits.speaker)) return status;
        limits.excursion_budget_db = rule_options.excursion_budget_db;
    }
    const std::string& path = options.operands[0];
    if (const int status = declare_inputs(options, {{"FILE", path}})) return status;
    ModeBlock block;
    TuningRead read;
    // From here on block is a working copy of the mode's section, and read keeps the whole file,
    // which the units output needs for the other sections.
    if (const int status = load_block(path, modes[0], &block, &read)) return status;
    // The bands can be settled only now: the default list depends on how many bands the block has
    // in use and on what each one holds.
    if (const int status = bands_option(options, kFitUsage, block, true, &limits.bands)) return status;
    // This check has to follow every step that sets a limit, the bands and the speaker included.
    // An empty string means no fault; otherwise the text is shown as a usage error, not as a fault
    // of the input.
    if (const std::string fault = fit_limits_fault(limits); !fault.empty()) {
        return usage_error(kFitUsage, fault);
    }
    // The one frequency grid is passed to the fit together with the measured and target levels, so
    // the three must match point for point.
    const std::vector<double>& grid = display_grid().hz;
    std::vector<double> measured, target;
    std::string target_name;
    // target_name comes back with the curves for the heading of the output, since the target may
    // be a file, a phrase or the default.
    if (const int status = measured_and_target(options, kFitUsage, &measured, &target, &target_name)) return status;
    FitResult result;
    std::string error;
    // The fit reads the equaliser from the block as the file has it, so the block must not be
    // changed before this call. A failure, such as limits the block cannot meet, is told as an
    // input fault and nothing is written.
    if (!fit_equaliser(block.bytes.data(), grid, measured, target, limits, &result, &error)) {
        return fail(kExitInput, "cannot fit: %s", error.c_str());
    }
    // The result replaces the equaliser in memory, and it must do so before write_judged_units,
    // which would otherwise judge and write the old bands.
    set_equaliser_sections(&block, result.equaliser);
    const long mode = modes[0];
    // The heading starts with # and ends with a line break, so encode takes it as a comment. For
    // a.txt, mode 1, measurement m.frd and a target named flat it reads "# a.txt, mode 1, its
    // equaliser fitted to m.frd, target flat".
    const std::string heading = "# " + path + ", mode " + std::to_string(mode) + ", its equaliser fitted to " +
                                *options.value("measured") + ", target " + target_name + "\n";
    // A nonzero status, from a rule's error or a failed write, returns before the report, so the
    // user does not see figures for a file that was not made.
    if (const int status = write_judged_units(options, rule_options, read, mode, block, heading)) return status;
    // If this write fails the units file is already in place; the exit status then tells of
    // standard output, not of the fit.
    if (!write_standard_output(fit_report(result, limits), &error)) return fail(kExitOutput, "%s", error.c_str());
    return kExitOk;
}

}  // namespace

Command fit_command() {
    // These are the command's own options; the budgets and --speaker are added by
    // rule_option_specs below. An option that run_fit asks for must be in one of the two lists to
    // be accepted on the command line.
    const std::vector<OptionSpec> specs = {kModeOption,          kOutputOption,         {"measured", 0, true},
                                           {"target", 0, true},  {"bands", 0, true},    {"range", 0, true},
                                           {"level", 0, true},   {"max-boost", 0, true}, {"max-cut", 0, true},
                                           {"q-range", 0, true}, {"types", 0, true}};
    return {"fit", kFitUsage, rule_option_specs(specs), run_fit};
}
