// smartpa-tune encode: tuning-file lines from values in units.
#include "tune_commands.h"

#include <cstdio>

#include "exit_codes.h"
#include "files.h"
#include "messages.h"
#include "units.h"

namespace {

// Turns a units text into tuning-file lines. The run function settles the options first, then
// takes the whole text into memory from a file or standard input, and hands it to
// encode_units_judged, which parses it and applies the rules of meaning in one call. That call
// fills three results: the tuning text, the errors and the notes. The messages go to standard
// error either way, but the tuning text is written only when the call reports success, so a
// refused input leaves the output untouched.
const char kEncodeUsage[] =
    "usage: smartpa-tune encode [UNITS] [-o OUT] [--boost-budget DB]\n"
    "           [--speaker PROFILE ... [--excursion-budget DB] [--power-budget DB]]\n"
    "\n"
    "Turns values written in their units into tuning-file lines: UNITS (standard input\n"
    "when absent or -) holds one item a line:\n"
    "\n"
    "  # a comment, to the end of any line\n"
    "  NAME = VALUE, VALUE, ...   as many values as the variable takes (a pair takes one)\n"
    "  [N]                        starts section N of the output; [END] ends it\n"
    "\n"
    "A file with sections is checked as the plug-in reads one: sections 0, 1, 2, ... in\n"
    "order, each once and closed by [END], and no record outside a section. A file\n"
    "without any [N] gives the lines of one section, to be placed in a tuning file.\n"
    "A UTF-8 byte-order mark at the start is skipped.\n"
    "\n"
    "  integer   12, -3, 0x1f\n"
    "  fraction  -6, 0.5, 1.5e-3        stored as round(x * 2^24)\n"
    "  level     -10 dB (dB optional)   stored as round(2^24 * log2(10^(dB/20)))\n"
    "  filter    per section a design or b0, b1, b2, a1, a2 as fractions, parted by ';' or ','\n"
    "            (SIG_FILT_PARAM_ = ... sets SIG_FILT_PARAM_B0 to _A2, and so for each such prefix)\n"
    "  pair64    one fraction           written as its low and high words\n"
    "  date      2019-06-18\n"
    "  version   the whole word, 0x01120768\n"
    "\n"
    "Filter designs, at 48 kHz (F in Hz or kHz; a unit may touch its number):\n"
    "\n"
    "  flat                                   peak F Hz G dB Q q\n"
    "  lowshelf F Hz G dB Q q (or slope s)    highshelf F Hz G dB Q q (or slope s)\n"
    "  lowpass F Hz Q q    highpass F Hz Q q    bandpass F Hz Q q\n"
    "  notch F Hz Q q      allpass F Hz Q q\n"
    "\n"
    "A design is refused with F at or above 24 kHz or not above 0, Q or slope not above 0,\n"
    "a shelf slope too steep for its gain, a coefficient beyond a word, or poles not inside\n"
    "the unit circle once rounded.\n"
    "Rounding is to the nearest integer, halves to even.\n"
    "smartpa-tune table lists each variable's encoding; decode prints this format. The\n"
    "lines go to OUT, or to standard output.\n"
    "\n"
    "    VOLUME = -6\n"
    "    MBDRC_THRES0 = -12 dB, -12 dB, -12 dB, -12 dB, -12 dB\n"
    "    EXC_PK_FILTER_PARAM = 1, 0, 0, 0, 0\n"
    "    EQ_BIQUAD_COEFF_0 = peak 1000 Hz +2 dB Q 1.4; flat; flat; flat; flat\n"
    "\n"
    "The rules of meaning (smartpa-tune lint --help) judge each section's block: an error\n"
    "refuses the file as a wrong line does, at the line that set the value; warnings, and a\n"
    "variable set twice in one section, are told on standard error (UNITS:LINE: warning:)\n"
    "and the file is written. --boost-budget DB is the warnings' budget for the equaliser;\n"
    "--speaker PROFILE (as often as there are speakers) and its budgets add the rules that\n"
    "use a speaker's profile, as lint takes them (smartpa-tune lint --help).\n"
    "\n"
    "Exit status: 0 written; 2 bad usage; 3 UNITS cannot be read, a line of it is wrong or\n"
    "an error is found (each as UNITS:LINE: message on standard error, nothing written), or\n"
    "a PROFILE cannot be read or is wrong;\n"
    "4 OUT cannot be written.\n";

// Each step that can fail returns its own exit status at once, so the steps after it can count on
// their inputs. The output is opened last, once nothing else can refuse the input.
int run_encode(const Options& options) {
    if (options.operands.size() > 1) return usage_error(kEncodeUsage, "encode takes at most one UNITS file");
    std::string units, error, label = "<stdin>";
    // The test for an empty list comes first because operands[0] does not exist without an
    // operand; the || stops there. Both an absent operand and "-" select standard input.
    const bool from_standard_input = options.operands.empty() || options.operands[0] == "-";
    if (const int status = declare_inputs(options, {{"UNITS", from_standard_input ? "" : options.operands[0]}})) {
        return status;
    }
    RuleOptions rule_options;
    int status = kExitOk;
    // The function's return value says whether to go on; on false, the code it left in status
    // becomes the exit status.
    if (!rule_options_of(options, kEncodeUsage, &rule_options, &status)) return status;
    if (from_standard_input) {
        if (!read_standard_input(&units, &error)) return fail(kExitInput, "%s", error.c_str());
    } else {
        // The label is what the encoder's messages put before the line number, so a file is named
        // by its path and piped text keeps "<stdin>".
        label = options.operands[0];
        if (!read_file(label, &units, &error)) return fail(kExitInput, "%s", error.c_str());
    }
    std::string tuning;
    std::vector<std::string> errors, notes;
    const bool encoded = encode_units_judged(units, label, rule_options, &tuning, &errors, &notes);
    // The errors come before the notes, and both are printed whether or not the encoding
    // succeeded. They stay off standard output because the tuning lines may be going there.
    for (const std::string& line : errors) fprintf(stderr, "%s\n", line.c_str());
    for (const std::string& line : notes) fprintf(stderr, "%s\n", line.c_str());
    // On failure the text in tuning is dropped, even if part of it was filled in, and the input
    // status is returned. On success the exit status is that of the write.
    return encoded ? write_output(options.value("output"), tuning) : kExitInput;
}

}  // namespace

Command encode_command() {
    // rule_option_specs takes the command's own options and returns the list that also holds those
    // rule_options_of reads, so the two calls must stay paired.
    return {"encode", kEncodeUsage, rule_option_specs({kOutputOption}), run_encode};
}
