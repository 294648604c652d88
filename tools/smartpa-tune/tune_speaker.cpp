// smartpa-tune speaker: a speaker profile from an impedance measurement, and what a
// mode's equaliser does to the speaker a profile describes.
#include "tune_commands.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "exit_codes.h"
#include "files.h"
#include "impedance.h"
#include "messages.h"
#include "response.h"
#include "speaker_prediction.h"
#include "speaker_profile.h"

namespace {

// Holds two jobs behind one command: run_profile turns an impedance curve into a speaker profile,
// and run_report reads such a profile back to show what a mode's equaliser does to that speaker.
// run_speaker picks between them by the option given. The first fits the curve, derives the moving
// mass or the force factor from the one extra figure supplied, and merges the [driver] keys into a
// new or existing profile. The second computes curves, noise figures and findings once and then
// renders them as text, CSV or JSON. Helpers print their own error and return an exit status,
// where 0 means carry on.
const char kSpeakerUsage[] =
    "usage: smartpa-tune speaker --impedance Z [--inductance lossy|plain]\n"
    "           [--bl TM | --mms G | --added-mass G --impedance2 Z2]\n"
    "           [--xmax-mm X --power-w P --peak-v V] -o PROFILE\n"
    "       smartpa-tune speaker --report FILE --mode N --speaker PROFILE ...\n"
    "           [--excursion-budget DB] [--power-budget DB] [--json | --csv] [-o OUT]\n"
    "\n"
    "With --impedance: fits the driver's model to the impedance curve Z and writes the\n"
    "speaker profile PROFILE (a TOML file; the README lists its keys). Z is text: ZMA or\n"
    "CSV of frequency in Hz, impedance in ohms and phase in degrees (the phase optional;\n"
    "lines starting with *, # or ; are comments; a header row names the columns:\n"
    "frequency, freq, hz or f; impedance, z, ohm, ohms, magnitude, mag or value; phase).\n"
    "Every point counts as it is, below 20 Hz too. The model is a closed box or baffle: a\n"
    "vented box or a passive radiator is not modelled. It prints each parameter and the\n"
    "fit's residual.\n"
    "\n"
    "  --inductance M   lossy (default): Le in series with L2 parallel to R2, the LR-2\n"
    "                   model of a coil's eddy-current losses; plain: Le alone\n"
    "  --bl TM          the force factor (from a datasheet); the moving mass follows\n"
    "  --mms G          the moving mass in grams; the force factor follows\n"
    "  --added-mass G --impedance2 Z2\n"
    "                   Z2 measured with G grams added to the cone: the resonance falls\n"
    "                   to fs', and Mms = G / ((fs / fs')^2 - 1), then Bl from Qes. Add at\n"
    "                   least half the moving mass, so that fs' is well below fs\n"
    "  --xmax-mm X, --power-w P, --peak-v V\n"
    "                   Xmax in mm, the rated power for pink noise of crest factor 2, and\n"
    "                   the amplifier's peak voltage at full scale, for a new PROFILE\n"
    "\n"
    "A PROFILE that exists keeps every line and comment but its [driver] table's keys,\n"
    "which are replaced (a key the new fit lacks removed, a new one added).\n"
    "\n"
    "With --report: what the equaliser of mode N of FILE does to the speaker of the\n"
    "profile that plays mode N, the equaliser alone, if nothing clips (VOLUME, DRC gains\n"
    "and other stages not counted), at the profile's level: for a sine, the frequencies\n"
    "where it moves the cone most beyond a flat cascade, with the excursion and the coil's\n"
    "power there; for pink noise of crest factor 2 over 20 Hz to 20 kHz, the RMS excursion\n"
    "and the long-term power; each beside a flat cascade; and the findings of the rules\n"
    "that use the profile (smartpa-tune lint --help). --json prints the same as JSON;\n"
    "--csv the curves on the display grid (frequency_hz, excursion_mm,\n"
    "flat_excursion_mm, power_w, flat_power_w).\n"
    "\n"
    "Numbers are plain decimals (6, 0.5, 1e4).\n"
    "\n"
    "Exit status: 0 written; 2 bad usage; 3 Z, Z2, FILE or a PROFILE cannot be read or is\n"
    "wrong, or Z has no resonance to fit; 4 PROFILE or OUT cannot be written; 6 the read of\n"
    "FILE fails before section N; 7 FILE has no section N.\n";

// --- the profile from an impedance ---

std::string number_text(double value) { return format_text("%.4g", value); }

// Reads and parses in one step, with the size of the file capped by kMeasurementFileLimit. Callers
// test the result as a condition, which works because kExitOk is 0.
int read_impedance(const std::string& path, ImpedanceCurve* curve) {
    std::string text, error;
    if (!read_file(path, &text, &error, kMeasurementFileLimit)) return fail(kExitInput, "%s", error.c_str());
    if (!parse_impedance(text, path, curve, &error)) return fail(kExitInput, "%s", error.c_str());
    return kExitOk;
}

// Used for the bare cone and again for the cone with mass added, so both curves go through the
// same reading and the same inductance model and their resonances can be compared.
int fitted(const std::string& path, Inductance inductance, ImpedanceFit* fit) {
    ImpedanceCurve curve;
    if (const int status = read_impedance(path, &curve)) return status;
    std::string error;
    if (!fit_impedance(curve, inductance, fit, &error)) return fail(kExitInput, "%s: %s", path.c_str(), error.c_str());
    return kExitOk;
}

// A positive plain decimal option into *value (untouched when absent); false when it is
// given and is not one.
bool positive_option(const Options& options, const char* name, double* value) {
    const std::string* text = options.value(name);
    // An absent option is a success: the caller's 0 stays and means not given. "0.8" stores 0.8
    // and passes, while "0" parses but fails the second test. *value is compared only after the
    // parse succeeded; after a false result it may already hold the refused number, so callers
    // stop there.
    return text == nullptr || (parse_decimal(*text, value) && *value > 0);
}

// Builds the text of a profile that does not exist yet. Its [driver] table is left empty on
// purpose, because profile_with_driver fills it by the same path that updates an old profile. The
// limits are copied as typed, so the caller must have checked them as positive decimals first.
std::string new_profile(std::string source, const std::string& model, const Options& options) {
    // A newline in the path would end the comment and turn the rest of the name into TOML. The
    // cast matters where char is signed: byte 0xC3 of a UTF-8 name would be -61, below 0x20, and
    // would be replaced; as unsigned it is 195 and stays.
    for (char& c : source) c = static_cast<unsigned char>(c) < 0x20 ? '?' : c;  // the comment stays one line
    // The modes line stands above [driver] because a TOML key belongs to the table header before
    // it; uncommented further down, it would become a key of that table.
    std::string text = "# The speaker of " + source + ", its [driver] fitted by smartpa-tune speaker (" + model +
                       ").\n# modes = [0, 2]   # the modes this speaker plays; every mode without it\n\n[driver]\n";
    text += "\n[limits]\n";
    // The order is part of the output: peak_v has to come last, since the loop opens the
    // [amplifier] table just before it and a row after it would land in that table. A null option
    // marks a key that no command-line option sets, so it is written commented out.
    const struct {
        const char* option;
        const char* key;
        const char* comment;
    } limits[] = {{"xmax-mm", "xmax_mm", "one-way peak excursion the speaker is rated for"},
                  {"power-w", "power_w", "rated power, for pink noise of crest factor 2"},
                  {nullptr, "coil_max_c", "the voice coil's highest temperature (optional)"},
                  {"peak-v", "peak_v", "peak output voltage at digital full scale"}};
    for (const auto& limit : limits) {
        if (std::string(limit.key) == "peak_v") text += "\n[amplifier]\n";
        const std::string* value = limit.option ? options.value(limit.option) : nullptr;
        // With --xmax-mm 0.35 the line starts "xmax_mm = 0.35"; without the option it starts "#
        // xmax_mm = ", a blank for the user to fill in that TOML does not read as a key.
        text += (value ? std::string(limit.key) + " = " + *value : "# " + std::string(limit.key) + " = ") + "    # " +
                limit.comment + "\n";
    }
    text += "\n[drive]\nlevel_dbfs = 0    # the level that is judged\n";
    return text;
}

// Checks the options first, then the files, then fits, and writes last, so a failure in an earlier
// step leaves PROFILE as it was. The keys are gathered as text: fitted numbers are rounded once
// and serve both the report and the file, and a --bl or --mms figure keeps the digits the user
// typed.
int run_profile(const Options& options) {
    // Safe to dereference because run_speaker comes here only when --impedance is present, and
    // that option takes a value.
    const std::string& path = *options.value("impedance");
    const std::string* output = options.value("output");
    const std::string* second = options.value("impedance2");
    // Counts how many of the three ways to fix the mass were given: 0 is allowed with a warning
    // later, 1 is normal, 2 or 3 is refused.
    const int masses = options.has("bl") + options.has("mms") + options.has("added-mass");
    // PROFILE must be a real file, since it is looked up and may be read back for merging, so "-"
    // is refused. The added-mass comparison demands both halves of the pair or neither: a mass
    // without its second curve, or the reverse, makes the two sides differ.
    if (output == nullptr || *output == "-" || masses > 1 || options.has("added-mass") != (second != nullptr) ||
        options.has("report") || options.has("mode") || options.has("speaker") || !options.operands.empty()) {
        return usage_error(kSpeakerUsage, "speaker --impedance Z takes -o PROFILE, at most one of --bl, --mms and "
                                          "--added-mass, and --impedance2 Z2 with --added-mass");
    }
    const std::string* model = options.value("inductance");
    if (model != nullptr && *model != "lossy" && *model != "plain") {
        return usage_error(kSpeakerUsage, "--inductance takes lossy or plain");
    }
    // An absent --inductance selects the lossy model, like the word lossy itself.
    const Inductance inductance = model != nullptr && *model == "plain" ? Inductance::kPlain : Inductance::kLossy;
    double bl = 0, mms_g = 0, added_g = 0, limit = 0;
    if (!positive_option(options, "bl", &bl) || !positive_option(options, "mms", &mms_g) ||
        !positive_option(options, "added-mass", &added_g)) {
        return usage_error(kSpeakerUsage, "--bl, --mms and --added-mass take a number above 0, such as 0.8");
    }
    // limit is a scratch value: the loop only validates, and new_profile later copies the option's
    // own text.
    for (const char* name : {"xmax-mm", "power-w", "peak-v"}) {
        if (!positive_option(options, name, &limit)) {
            return usage_error(kSpeakerUsage, std::string("--") + name + " takes a number above 0, such as 0.35");
        }
    }
    std::vector<InputFile> inputs = {{"--impedance", path}};
    if (second != nullptr) inputs.push_back({"--impedance2", *second});
    if (const int status = declare_files(inputs, {*output})) return status;
    // PROFILE is replaced in place when it exists: only its [driver] table changes.
    std::string existing, error;
    struct stat status;
    const bool exists = stat(output->c_str(), &status) == 0;
    if (exists && !read_file(*output, &existing, &error)) return fail(kExitInput, "%s", error.c_str());
    // Refusing is better than ignoring here: these keys live outside [driver], the one table
    // replaced in an existing profile, so the figures would silently go nowhere.
    if (exists && (options.has("xmax-mm") || options.has("power-w") || options.has("peak-v"))) {
        return usage_error(kSpeakerUsage, *output + " exists, and only its [driver] table is replaced: write "
                                                    "--xmax-mm, --power-w and --peak-v into it by hand");
    }
    ImpedanceFit fit;
    if (const int status = fitted(path, inductance, &fit)) return status;
    Driver driver = fit.driver;
    // This phrase goes into the report and into the header comment of a new profile, so it has to
    // stay on one line.
    const char* model_text = inductance == Inductance::kLossy
                                 ? "the lossy voice-coil inductance: Le in series with L2 parallel to R2"
                                 : "the plain voice-coil inductance";
    std::string report = "fitted " + path + " with " + model_text + ":\n";
    // Inductances are held in henries and written in millihenries: 0.0000512 H becomes "0.0512".
    // number_text keeps four significant digits, so 6.12345 ohms is stored as 6.123.
    std::vector<std::pair<std::string, std::string>> keys = {{"re_ohm", number_text(driver.re_ohm)},
                                                             {"le_mh", number_text(driver.le_h * 1000)}};
    // The plain model has no L2 and R2, so their keys are left out instead of being written as
    // zeros.
    if (inductance == Inductance::kLossy) {
        keys.push_back({"l2_mh", number_text(driver.l2_h * 1000)});
        keys.push_back({"r2_ohm", number_text(driver.r2_ohm)});
    }
    keys.push_back({"fs_hz", number_text(driver.fs_hz)});
    keys.push_back({"qms", number_text(driver.qms)});
    keys.push_back({"qes", number_text(driver.qes)});
    std::string mass_note;
    // One of bl_tm and mms_g goes into the profile, never both, so the two cannot disagree there.
    // The other is worked out from it for the report, and driver.mms_kg is set in each branch on
    // the way.
    if (options.has("bl")) {
        keys.push_back({"bl_tm", *options.value("bl")});
        driver.mms_kg = moving_mass_of_force_factor(driver, bl);
        mass_note = "mms_g  = " + number_text(driver.mms_kg * 1000) + "  (from --bl)\n";
    } else if (options.has("mms")) {
        keys.push_back({"mms_g", *options.value("mms")});
        // Grams to kilograms, 0.8 g being 0.0008 kg. This must precede force_factor, which is
        // handed the driver with its mass filled in.
        driver.mms_kg = mms_g / 1000;
        mass_note = "bl_tm  = " + number_text(force_factor(driver)) + "  (from --mms)\n";
    } else if (options.has("added-mass")) {
        ImpedanceFit loaded;
        if (const int status = fitted(*second, inductance, &loaded)) return status;
        // By the formula in the usage text, a resonance falling from 800 Hz to 600 Hz with 0.1 g
        // added gives (800 / 600)^2 - 1 = 0.778 and so a moving mass of about 0.129 g.
        driver.mms_kg = moving_mass_of_added_mass(driver.fs_hz, loaded.driver.fs_hz, added_g / 1000);
        // A mass that is not finite means the loaded resonance did not fall below the bare one. It
        // has to be caught before the force factor and the percentage below are computed from it.
        if (!std::isfinite(driver.mms_kg)) {
            return fail(kExitInput, "%s resonates at %s Hz, not below %s's %s Hz: no mass shows in it", second->c_str(),
                        number_text(loaded.driver.fs_hz).c_str(), path.c_str(), number_text(driver.fs_hz).c_str());
        }
        keys.push_back({"bl_tm", number_text(force_factor(driver))});
        // The percentage first brings the added grams to kilograms: 0.1 g on a moving mass of
        // 0.129 g is reported as 78 %.
        report += format_text("  with %s g added (%s): fs' = %s Hz, so mms_g = %s (the added mass is %.0f %% of it)\n",
                              options.value("added-mass")->c_str(), second->c_str(),
                              number_text(loaded.driver.fs_hz).c_str(), number_text(driver.mms_kg * 1000).c_str(),
                              100 * added_g / 1000 / driver.mms_kg);
        // At exactly half of Mms, (fs / fs')^2 is 1.5 and fs' is still about 0.82 of fs; with less
        // mass the two draw closer and a small error in either grows in the result. The run goes
        // on, since the figure is uncertain and not impossible.
        if (added_g / 1000 < driver.mms_kg / 2) {
            print_error("warning: the added mass is less than half of Mms: fs' lies close to fs, and Mms and Bl are "
                        "uncertain; add more");
        }
    }
    for (const auto& [key, value] : keys) report += format_text("  %-6s = %s\n", key.c_str(), value.c_str());
    if (!mass_note.empty()) report += "  " + mass_note;
    // The phase part appears only when its residual is above 0, so a zero there leaves just the
    // magnitude figure.
    report += format_text("residual: RMS %.3g dB on |Z|", fit.rms_db) +
              (fit.rms_degrees > 0 ? format_text(", %.3g degrees on the phase", fit.rms_degrees) : std::string()) + "\n";
    // This applies to an existing profile too: keys the new fit lacks are removed from [driver],
    // so a bl_tm or mms_g written there earlier does not survive a run without a mass option.
    if (masses == 0) {
        print_error("warning: %s has neither bl_tm nor mms_g, which the impedance alone does not give: add one "
                    "(--bl, --mms or --added-mass), or --speaker refuses it",
                    output->c_str());
    }
    std::string text;
    // Both cases end in profile_with_driver, with either the user's text or the fresh template as
    // the base, so the [driver] table is formed in one place.
    if (exists) {
        if (!profile_with_driver(existing, *output, keys, &text, &error)) return fail(kExitInput, "%s", error.c_str());
    } else if (!profile_with_driver(new_profile(path, model_text, options), *output, keys, &text, &error)) {
        return fail(kExitInput, "%s", error.c_str());
    }
    // Asked of a new profile alone, whose limits can come only from the options. It is a warning
    // because the commented lines can be filled in by hand afterwards.
    if (!exists && !(options.has("xmax-mm") && options.has("power-w") && options.has("peak-v"))) {
        print_error("warning: %s lacks xmax_mm, power_w or peak_v: write them in (or give --xmax-mm, --power-w and "
                    "--peak-v), or --speaker refuses it",
                    output->c_str());
    }
    // The profile is written before the report is printed. If standard output then fails, the exit
    // status is an output error although the profile is already in place.
    if (const int status = write_output(output, text)) return status;
    report += "wrote " + *output + (exists ? " (its [driver] table replaced)\n" : "\n");
    if (!write_standard_output(report, &error)) return fail(kExitOutput, "%s", error.c_str());
    return kExitOk;
}

// --- the report ---

using json = nlohmann::json;

// The switch is at 999.5 and not 1000 because %.0f would round such a value up to "1000 Hz". So
// 999.4 gives "999 Hz", 999.6 gives "1 kHz" and 12500 gives "12.5 kHz".
std::string hz_text(double hz) { return hz >= 999.5 ? format_text("%.3g kHz", hz / 1000) : format_text("%.0f Hz", hz); }

// Validates the options, loads the speaker profile and the mode's block, and computes every figure
// before choosing a format, so text and JSON report the same results. Output is collected in one
// string and handed to write_output at the end, so an earlier failure writes no partial report.
int run_report(const Options& options) {
    std::vector<long> modes;
    const bool json_out = options.has("json"), csv_out = options.has("csv");
    if (!options.operands.empty() || !modes_of(options, &modes) || modes.size() != 1 || !options.has("speaker") ||
        (json_out && csv_out) || options.has("impedance") || options.has("impedance2")) {
        return usage_error(kSpeakerUsage, "speaker --report FILE takes one --mode from 0 to 255, --speaker PROFILE, "
                                          "and --json or --csv, not both");
    }
    const std::string& path = *options.value("report");
    if (const int status = declare_inputs(options, {{"FILE", path}})) return status;
    RuleOptions rule_options;
    int status = kExitOk;
    if (!read_rule_options(options, kSpeakerUsage, &rule_options, &status)) return status;
    const long mode = modes[0];
    const SpeakerProfile* profile = nullptr;
    // Finds, among the profiles read into rule_options, the one that plays this mode; a failure
    // ends the run before the tuning file is loaded.
    if (const int status = profile_of_mode(rule_options, mode, kSpeakerUsage, &profile)) return status;
    ModeBlock block;
    TuningRead read;
    if (const int status = load_block(path, mode, &block, &read)) return status;
    const std::vector<SectionWords> cascade = sections_in_use(block.bytes.data());
    const FrequencyGrid& grid = display_grid();
    const SpeakerCurves curves = speaker_curves(cascade, *profile, grid);
    const NoiseFigures noise = pink_noise_figures(cascade, *profile);
    // Asks for five points at most to be listed; the list can also be empty, which the text form
    // below spells out.
    const std::vector<WorstPoint> worst = worst_points(curves, grid, 5);
    std::vector<std::string> findings;
    // The rules run over the whole block, and findings that do not depend on the speaker are
    // dropped. They are kept as finished lines, so JSON carries the same wording as the text form.
    for (const Finding& finding : check_mode_block(block, static_cast<uint64_t>(mode), rule_options)) {
        if (uses_speaker(finding)) findings.push_back(finding_line(path, finding));
    }
    std::string text;
    if (csv_out) {
        text = "frequency_hz,excursion_mm,flat_excursion_mm,power_w,flat_power_w\n";
        // The curves are parallel to the grid: index i is the same frequency in each of the
        // arrays, and one row is written per grid point. This form carries neither the worst
        // points nor the findings.
        for (size_t i = 0; i < grid.size(); ++i) {
            text += format_text("%.6g,%.6g,%.6g,%.6g,%.6g\n", grid.hz[i], curves.excursion_mm[i],
                                curves.flat_excursion_mm[i], curves.power_w[i], curves.flat_power_w[i]);
        }
    } else if (json_out) {
        // Started as an explicit array so that an empty list prints as []; a default json value
        // would print as null.
        json points = json::array();
        for (const WorstPoint& p : worst) {
            points.push_back({{"frequency_hz", p.hz}, {"excursion_mm", p.excursion_mm},
                              {"flat_excursion_mm", p.flat_excursion_mm}, {"power_w", p.power_w},
                              {"flat_power_w", p.flat_power_w}});
        }
        // A braced list of pairs that each begin with a string becomes a JSON object. An entry
        // that is not such a pair would turn the whole list into an array. The library sorts an
        // object's keys by default, so the printed order is alphabetical and not the order here.
        const json report = {
            {"file", path}, {"mode", mode}, {"speaker", profile->path}, {"caveat", kSpeakerCaveat},
            {"level_dbfs", profile->level_dbfs}, {"peak_v", level_peak_volts(*profile)},
            {"xmax_mm", profile->xmax_mm}, {"power_rating_w", profile->power_w}, {"worst", points},
            {"pink_noise", {{"crest_factor", 2}, {"low_hz", 20}, {"high_hz", 20000}, {"rms_v", noise.rms_volts},
                            {"rms_excursion_mm", noise.rms_excursion_mm},
                            {"flat_rms_excursion_mm", noise.flat_rms_excursion_mm}, {"power_w", noise.power_w},
                            {"flat_power_w", noise.flat_power_w}}},
            {"findings", findings}};
        text = report.dump(2) + "\n";
    } else {
        text = path + ", mode " + std::to_string(mode) + ", with the speaker of " + profile->path + " at " +
               format_text("%g dBFS (%.3g V peak)", profile->level_dbfs, level_peak_volts(*profile)) + ": " +
               kSpeakerCaveat + "\n";
        text += format_text("a sine: where the equaliser moves the cone most beyond a flat cascade (Xmax %.3g mm):\n",
                            profile->xmax_mm);
        if (worst.empty()) text += "  nowhere: the cascade moves it no further than a flat one at any frequency\n";
        for (const WorstPoint& p : worst) {
            // Excursion is an amplitude, hence 20 log10: 0.2 mm against a flat 0.1 mm shows as
            // +6.0 dB. The Xmax remark compares the peak excursion with the equaliser applied, not
            // the flat one.
            text += format_text("  %-9s %.3g mm (flat %.3g mm, %+.1f dB%s), power %.3g W (flat %.3g W)\n",
                                hz_text(p.hz).c_str(), p.excursion_mm, p.flat_excursion_mm,
                                20 * std::log10(p.excursion_mm / p.flat_excursion_mm),
                                p.excursion_mm > profile->xmax_mm ? ", past Xmax" : "", p.power_w, p.flat_power_w);
        }
        text += format_text("pink noise of crest factor 2, 20 Hz to 20 kHz (%.3g V RMS):\n", noise.rms_volts);
        text += format_text("  RMS excursion %.3g mm (flat %.3g mm, %+.1f dB)\n", noise.rms_excursion_mm,
                            noise.flat_rms_excursion_mm,
                            20 * std::log10(noise.rms_excursion_mm / noise.flat_rms_excursion_mm));
        // Power takes 10 log10, so twice the flat power shows as +3.0 dB, where twice the
        // excursion above would show as +6.0 dB.
        text += format_text("  long-term power %.3g W (flat %.3g W, %+.1f dB; rated %.3g W)\n", noise.power_w,
                            noise.flat_power_w, 10 * std::log10(noise.power_w / noise.flat_power_w), profile->power_w);
        for (const std::string& line : findings) text += line + "\n";
    }
    return write_output(options.value("output"), text);
}

// --impedance is looked at first, so giving it together with --report reaches run_profile, which
// refuses the mix with a usage error.
int run_speaker(const Options& options) {
    if (options.has("impedance")) return run_profile(options);
    if (options.has("report")) return run_report(options);
    return usage_error(kSpeakerUsage, "speaker takes --impedance Z -o PROFILE, or --report FILE");
}

}  // namespace

Command speaker_command() {
    // The last field says whether an option takes a value: true for the measurements and files,
    // false for the --json and --csv switches. --speaker, which run_report needs, is not in this
    // list and comes in through speaker_option_specs.
    const std::vector<OptionSpec> specs = {kModeOption,          kOutputOption,        {"impedance", 0, true},
                                           {"impedance2", 0, true}, {"inductance", 0, true}, {"bl", 0, true},
                                           {"mms", 0, true},       {"added-mass", 0, true}, {"xmax-mm", 0, true},
                                           {"power-w", 0, true},   {"peak-v", 0, true},     {"report", 0, true},
                                           {"json", 0, false},     {"csv", 0, false}};
    return {"speaker", kSpeakerUsage, speaker_option_specs(specs), run_speaker};
}
