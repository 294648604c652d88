// smartpa-tune: tools for the people who write tuning files. What the plug-in takes from
// a file, read by the plug-in's own reader, shown in the units the values stand for.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "edit.h"
#include "encoding.h"
#include "exit_codes.h"
#include "files.h"
#include "fit.h"
#include "measurement.h"
#include "peq.h"
#include "target.h"
#include "messages.h"
#include "options.h"
#include "studio_command.h"
#include "lint.h"
#include "plot.h"
#include "prediction.h"
#include "rules.h"
#include "units.h"

namespace {

// This list is plain text that nothing checks against the table in main: a command added there
// needs its line here too. The same holds for the exit statuses, which are named constants in the
// code and numbers here.
const char kUsage[] =
    "usage: smartpa-tune COMMAND ARGUMENTS...   (smartpa-tune COMMAND --help for each)\n"
    "\n"
    "What the plug-in takes from a tuning file, read by the plug-in's own reader, in the\n"
    "units the values stand for.\n"
    "\n"
    "  lint FILE                      every line the plug-in passes over or that ends its read\n"
    "  decode FILE --mode N           the block of mode N: the defaults and section N, in units\n"
    "  diff FILE --mode A --mode B    what differs between the blocks of two modes\n"
    "  diff FILE1 FILE2 --mode N      ... or of two files for one mode\n"
    "  plot FILE --mode N -o OUT.svg  magnitude responses of the block's filter sections\n"
    "  decode FILE [-o OUT]           every section's block, as one units file\n"
    "  fit FILE --mode N --measured M the equaliser fitted to a measurement, as units\n"
    "  plot FILE FILE2 --mode N ...   two tunings overlaid, or one beside a measurement\n"
    "  peq FILE --mode N --export     the equaliser as a filter list; --import LIST: as units\n"
    "  encode [UNITS] [-o OUT]        tuning-file lines from values in units\n"
    "  set FILE --mode N 'NAME = V'   values of section N changed in place, line by line\n"
    "  table                          every variable's offset, count, encoding and default\n"
    "  studio FILE [--port N]         a page on this machine to tune FILE in a browser\n"
    "\n"
    "Exit status: 0 done; 1 lint or diff found something; 2 bad usage; 3 an input cannot be\n"
    "read or is wrong; 4 an output cannot be written; 6 the read of the tuning file fails;\n"
    "7 it has no section for the mode (each command's --help says which it gives).\n";

// The band limits and the 12 dB budget are written out by hand; the rules take their values from
// elsewhere, so a change there has to be repeated here.
const char kLintUsage[] =
    "usage: smartpa-tune lint FILE [--errors-only] [--boost-budget DB]\n"
    "\n"
    "Reads FILE as the plug-in reads a tuning file whose signature holds, and prints each\n"
    "line it would pass over or that ends its read, as FILE:LINE: message (an editor can\n"
    "jump to it): unknown names (with the nearest known name), wrong numbers of values,\n"
    "fields without a number, out of range or only partly read (0.5 reads as 0), white\n"
    "space inside a name, a name set twice in one section, VERSION and PARAM_VERSION both\n"
    "set, sections out of order, a missing [END], a bracket in a body line, text between\n"
    "sections, a file with no section at all. A summary goes to standard error.\n"
    "\n"
    "It also judges what each section's block does, by the rules of meaning, as FILE:LINE:\n"
    "error: or warning: at the line that set the value. Errors: a filter section whose\n"
    "poles are not strictly inside the unit circle; EQ_NBANDS above 10, MBDRC_NBANDS or\n"
    "SBDRC_NBANDS above 5, or any of them negative. Warnings: the equaliser's cascade of\n"
    "its sections in use peaking above the boost budget (12 dB, or --boost-budget DB); a\n"
    "MIN variable above its MAX (DELAY_EST_MIN_DELAY, VVALIDATION_MIN_PWR).\n"
    "\n"
    "  --errors-only      print, and count, only the errors and a read that fails\n"
    "  --boost-budget DB  the largest gain of the equaliser's cascade without a warning\n"
    "\n"
    "Exit status: 0 the file loads and nothing in it is passed over or found; 1 it loads,\n"
    "but lines or values are passed over, or the rules find an error or a warning (with\n"
    "--errors-only: an error); 2 bad usage; 3 FILE cannot be read; 4 standard output cannot\n"
    "be written; 6 the read fails (the plug-in keeps only the sections before the fault).\n";

// The two forms are the two paths of run_decode: with --mode one block, without it
// decode_every_section. With --mode, -o changes what is written as well as where, as the text
// explains.
const char kDecodeUsage[] =
    "usage: smartpa-tune decode FILE --mode N [-o OUT]\n"
    "       smartpa-tune decode FILE [-o OUT]\n"
    "\n"
    "Prints the block the plug-in builds for mode N from FILE: the built-in defaults with\n"
    "section N laid over them, as without device values (no calibration value, T0 or\n"
    "CHIP_REV from the device). One line per variable in its units, the format that\n"
    "encode reads: fractions (24 fraction bits, 16777216 is 1), levels in dB\n"
    "(2^24 * log2(10^(dB/20))), filter sections parted by ';', each as the design whose\n"
    "words it holds exactly (peak 1 kHz +2 dB Q 1.4) or else as coefficients b0, b1, b2, a1,\n"
    "a2, 64-bit pairs as one fraction, the date as YYYY-MM-DD, the version as its word.\n"
    "A comment gives the line of FILE that set the variable, where one did, and the design\n"
    "of a section spread over five variables (# SIG_FILT_PARAM_ = ...), where it is one.\n"
    "\n"
    "-o OUT writes a whole units file: the block as section [N] ... [END], after sections\n"
    "0 to N-1 holding the blocks of those modes, so that 'smartpa-tune encode' of it (edited\n"
    "or not) gives a tuning file that loads, with the same blocks for modes 0 to N; the\n"
    "sections after N it leaves out are named on standard error.\n"
    "\n"
    "Without --mode it writes every section the plug-in keeps, [0] ... [END] to the last,\n"
    "each the block of its mode: encode of it gives back a file whose every mode's block\n"
    "equals FILE's, word for word.\n"
    "\n"
    "Exit status: 0 printed; 2 bad usage; 3 FILE cannot be read; 4 OUT (or standard\n"
    "output) cannot be written; 6 the read fails before section N (or before any section);\n"
    "7 FILE has no section N (or none at all).\n";

// The order of the arguments carries meaning in the third form: the first --mode goes with FILE1
// and the second with FILE2.
const char kDiffUsage[] =
    "usage: smartpa-tune diff FILE --mode A --mode B [-o OUT]\n"
    "       smartpa-tune diff FILE1 FILE2 --mode N [-o OUT]\n"
    "       smartpa-tune diff FILE1 FILE2 --mode A --mode B   (mode A of FILE1, B of FILE2)\n"
    "\n"
    "Builds both blocks as decode does and prints, for each variable whose words differ,\n"
    "-NAME = the first block's values and +NAME = the second's, in their units.\n"
    "\n"
    "Exit status: 0 the blocks are the same; 1 they differ; 2 bad usage; 3 a file cannot be\n"
    "read; 4 OUT (or standard output) cannot be written; 6 a read fails before the section;\n"
    "7 no such section.\n";

// The default band 100-10000 is also the initial value of low_hz and high_hz in run_plot; the two
// have to agree.
const char kPlotUsage[] =
    "usage: smartpa-tune plot FILE [FILE2] --mode N [--against-mode M] -o OUT.svg\n"
    "           [--db-range LOW:HIGH] [--measured M [--target T] [--range LOW-HIGH]]\n"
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
    "names it.\n"
    "\n"
    "Two tunings overlaid: FILE and FILE2 for mode N, or modes N and M of FILE with\n"
    "--against-mode M. A section the same in both is drawn once; one that differs is drawn\n"
    "for each, its legend naming the tuning, the second's lines dash-dotted; each has its\n"
    "own cascade.\n"
    "\n"
    "--measured M (a file as fit reads it) adds to the equaliser's panel the measured\n"
    "response (less its mean over the range, so that it lies about 0 dB), the target\n"
    "(--target, as for fit; flat by default) set at the level of the predicted response,\n"
    "the predicted response (measured + cascade) and the residual (predicted - target);\n"
    "--range sets the band of those means (default 100-10000).\n"
    "\n"
    "Exit status: 0 written; 2 bad usage; 3 a FILE, M or T cannot be read or is wrong;\n"
    "4 OUT cannot be written; 6 the read fails before section N; 7 no section N (or M).\n";

// The UNITS in UNITS:LINE is the label run_encode passes on: the operand as typed, or <stdin> when
// the values come from standard input.
const char kEncodeUsage[] =
    "usage: smartpa-tune encode [UNITS] [-o OUT] [--boost-budget DB]\n"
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
    "and the file is written. --boost-budget DB is the warnings' budget for the equaliser.\n"
    "\n"
    "Exit status: 0 written; 2 bad usage; 3 UNITS cannot be read, a line of it is wrong or\n"
    "an error is found (each as UNITS:LINE: message on standard error, nothing written);\n"
    "4 OUT cannot be written.\n";

// The quotes in the usage line matter: run_set takes each operand as one whole assignment, and a
// shell would split NAME = VALUE into three.
const char kSetUsage[] =
    "usage: smartpa-tune set FILE --mode N 'NAME = VALUE' ['NAME = VALUE' ...]\n"
    "\n"
    "Changes values of section N of the tuning file FILE in place: each NAME's record line\n"
    "in the section (the one that wins, where it is set more than once) is replaced by the\n"
    "line of VALUE, or, where the section does not set NAME, a line is added before its\n"
    "[END]. Every other byte of FILE stays as it is, and a value that gives the words\n"
    "already there changes nothing. VALUE is in NAME's units, as decode prints it and\n"
    "encode reads it (-6, -10 dB, peak 1 kHz +2 dB Q 1.4; flat; flat; flat; flat). FILE\n"
    "is replaced whole or not at all, keeping its permission bits; the command that signs\n"
    "it again is printed. An edit that brings an error of the rules of meaning (lint\n"
    "--help) is refused, and FILE is left as it was; the section's other findings are told.\n"
    "\n"
    "Exit status: 0 written, or nothing to change; 2 bad usage; 3 FILE cannot be read, a\n"
    "NAME or VALUE is wrong, or an edit brings an error; 4 FILE cannot be written; 6 the\n"
    "read fails before section N; 7 FILE has no section N.\n";

// run_fit overwrites a limit when its option is given and otherwise keeps the initial value of
// FitLimits, so the defaults told here must be those of that type.
const char kFitUsage[] =
    "usage: smartpa-tune fit FILE --mode N --measured M [--target T] [--bands LIST]\n"
    "           [--range LOW-HIGH] [--max-boost DB] [--max-cut DB] [--q-range LOW-HIGH]\n"
    "           [--types peak,lowshelf,highshelf] -o UNITS\n"
    "\n"
    "Fits the equaliser of mode N of FILE to the measured response M, so that M plus the\n"
    "equaliser's cascade comes as close to the target as the limits allow, and writes a\n"
    "units file of every section of FILE, as decode without --mode writes it, with the\n"
    "fitted bands set in section N (encode makes it a tuning file; sign it then), once the\n"
    "rules of meaning find no error in it. It prints the RMS and the largest error over\n"
    "the range before (with the file's equaliser) and after, and each band's design and\n"
    "the error in the octave around it.\n"
    "\n"
    "M, and a target curve, are text files: FRD or ZMA (frequency in Hz, dB, optional phase\n"
    "in degrees; lines starting with *, # or ; are comments), the text export of a\n"
    "measurement program (a header block of comments, then those columns), or CSV with a\n"
    "header row naming the columns (frequency, freq, hz or f; the first of raw, spl,\n"
    "magnitude, mag, db, level, gain, amplitude; phase), fields parted by blanks, tabs or\n"
    "commas. A fault is told as M:LINE: message. Points are taken onto a 481-point log grid\n"
    "from 20 Hz to 24 kHz (averaged where a file is denser).\n"
    "\n"
    "  --target T       a curve file, or words, clauses parted by commas (default flat):\n"
    "                   flat | tilt T dB/oct (0 dB at 1 kHz) | bass B dB below F Hz |\n"
    "                   treble B dB above F Hz, e.g. 'tilt -1 dB/oct, bass +6 dB below 120 Hz'.\n"
    "                   (A file named like a word: ./flat.) The target is a shape: it is\n"
    "                   set at the mean level of the corrected response over the range.\n"
    "  --bands LIST     the bands it sets, such as 2-9 or 2,4,6 (default: every band of the\n"
    "                   cascade, 0 to EQ_NBANDS - 1, that holds a flat, peak or shelf design);\n"
    "                   the others keep what FILE has\n"
    "  --range LOW-HIGH Hz where the error counts (default 100-10000)\n"
    "  --max-boost DB   the most a band, and the fitted bands together, may boost (default 6)\n"
    "  --max-cut DB     the most a band may cut (default 12)\n"
    "  --q-range LOW-HIGH  each band's Q (default 0.3-8)\n"
    "  --types LIST     peak, lowshelf, highshelf, parted by commas (default all three)\n"
    "\n"
    "Bands are placed one at a time at the largest deviation, then refined together by\n"
    "least squares on the dB error; a band that cannot lower the error stays flat. The same\n"
    "inputs give the same file on every machine.\n"
    "\n"
    "Exit status: 0 written; 2 bad usage; 3 FILE, M or T cannot be read or is wrong, or the\n"
    "limits do not fit the block (a band outside EQ_NBANDS); 4 UNITS cannot be written;\n"
    "6 the read of FILE fails before section N; 7 FILE has no section N.\n";

// The default bands differ from those of fit: here every band of the cascade counts, whatever its
// design, because run_peq calls bands_option with fittable_only false.
const char kPeqUsage[] =
    "usage: smartpa-tune peq FILE --mode N --export [--bands LIST] [-o LIST]\n"
    "       smartpa-tune peq FILE --mode N --import LIST [--bands LIST] -o UNITS\n"
    "\n"
    "Filter lists, the parametric-equaliser text of room-correction programs:\n"
    "\n"
    "  Preamp: 0 dB\n"
    "  Filter 1: ON PK Fc 1000 Hz Gain -3.0 dB Q 1.41\n"
    "\n"
    "Filter K stands for the K-th band of --bands (default: the bands of the cascade, 0 to\n"
    "EQ_NBANDS - 1). Kinds: PK (Fc, Gain, Q), LS/HS (Fc, Gain, Q or slope 1), LSC/HSC\n"
    "(Fc, Gain, Q), LP/HP (Fc, Q or 0.7071), LPQ/HPQ, NO, AP, BP (Fc, Q), at 48 kHz.\n"
    "\n"
    "--export prints the bands as a list (Preamp: 0 dB, a flat band as OFF None), in digits\n"
    "that import back to the same words. --import reads LIST and writes a units file of\n"
    "every section of FILE (as decode without --mode does) with the bands of section N set\n"
    "(once the rules of meaning find no error in it): filters OFF or None are\n"
    "skipped, bands no filter sets are flat, and other lines (titles, dates) are passed\n"
    "over. Refused, as LIST:LINE: message: a Preamp other than 0 dB (no word of the block\n"
    "is known to be a plain gain), a kind without a design here, a filter beyond the bands\n"
    "or numbered twice, a design that is no section of the block.\n"
    "\n"
    "Exit status: 0 written; 2 bad usage; 3 FILE or LIST cannot be read or is wrong, or a\n"
    "band cannot be exported; 4 the output cannot be written; 6 the read of FILE fails\n"
    "before section N; 7 FILE has no section N.\n";

const char kTableUsage[] =
    "usage: smartpa-tune table [-o OUT]\n"
    "\n"
    "Prints each variable of the block: byte offset, number of words, encoding (integer,\n"
    "fraction, level, filter, pair64, date, version) and built-in default in its units.\n"
    "\n"
    "Exit status: 0 written; 2 bad usage; 4 OUT or standard output cannot be written.\n";

// The text tells of a free port when --port is absent; run_studio_command passes 0 in that case,
// so --port 0 asks for the same.
const char kStudioUsage[] =
    "usage: smartpa-tune studio FILE [--port N]\n"
    "\n"
    "Serves a page for tuning FILE in a browser: its modes, every variable grouped as the\n"
    "block groups them and in its units, the equaliser's and the MBDRC's response curves\n"
    "redrawn as a value is edited, lint findings beside their lines, a diff of two modes,\n"
    "and saving (the previous file kept as FILE~; sign FILE again afterwards). It prints\n"
    "the address to open, http://127.0.0.1:PORT/TOKEN/: it listens on this machine only\n"
    "and answers that address alone, its random token included. Without --port the\n"
    "system picks a free port. SIGINT (Ctrl-C) or SIGTERM stops it.\n"
    "\n"
    "Exit status: 0 stopped; 2 bad usage; 3 FILE cannot be read; 4 the port cannot be had.\n";

// Measurements and filter lists are text of a few hundred kilobytes at most.
constexpr uint64_t kMeasurementFileLimit = 16 << 20;

// What every command's output goes to: OUT, written safely, or standard output.
int write_output(const Options& options, const std::string& text) {
    // One message serves both writers, and a failure of either ends in kExitOutput, so commands
    // can return this result directly as their status.
    std::string error;
    const std::string* path = options.value("output");
    // No permission bits are given for OUT, unlike in run_set, which passes those of the file it
    // replaces.
    const bool written = path != nullptr ? write_file_atomically({*path, text}, &error)
                                         : write_standard_output(text, &error);
    return written ? kExitOk : fail(kExitOutput, "%s", error.c_str());
}

// Every --mode, or false when one is not a mode.
bool modes_of(const Options& options, std::vector<long>* modes) {
    // The modes keep the order of the command line, on which diff relies to tell A from B. How
    // many are allowed is left to the caller; on false the list may already hold the modes before
    // the bad one.
    for (const std::string& text : options.values("mode")) {
        uint8_t mode = 0;
        if (!parse_mode(text, &mode)) return false;
        modes->push_back(mode);
    }
    return true;
}

// The read of the tuning file at path; kExitOk, or the exit status after a message.
int read_tuning(const std::string& path, TuningRead* read) {
    // Just a file that cannot be read fails here. Faults in its text stay in the read, as its lint
    // report and read_complete, for the caller to judge, because sections before a fault are still
    // of use.
    std::string bytes, error;
    if (!read_tuning_file(path, &bytes, &error)) return fail(kExitInput, "%s", error.c_str());
    *read = read_tuning_text(bytes);
    return kExitOk;
}

// The block of mode from the read of the file at path; kExitOk, or the exit status after a
// message. A read that fails after the mode's section is told, and the block is still the
// plug-in's.
int block_of_read(const std::string& path, const TuningRead& read, long mode, ModeBlock* block) {
    std::string error;
    if (!mode_block_of(read, static_cast<uint64_t>(mode), block, &error)) {
        // When the read was complete, the section is simply not there (7). When it broke off, the
        // section may stand after the fault, so the failed read is the reason given (6). This
        // needs mode_block_of to fill in read_complete even when it returns false.
        return fail(block->read_complete ? kExitNoSection : kExitReadFails, "%s: %s", path.c_str(),
                    error.c_str());
    }
    // The section of the mode was found, so sections is at least 1 and the subtraction cannot
    // wrap: with 3 sections kept, the message says "after section 2".
    if (!block->read_complete) {
        print_error("warning: the read of %s fails after section %llu; the plug-in keeps the "
                    "sections before the fault (smartpa-tune lint %s shows it)",
                    path.c_str(), static_cast<unsigned long long>(block->sections - 1), path.c_str());
    }
    // Passed-over lines are told as a note and leave the status at kExitOk; lint is the command
    // whose status reflects them.
    const std::string note = passed_over_note(path, read.lint, static_cast<uint64_t>(mode));
    if (!note.empty()) print_error("note: %s", note.c_str());
    return kExitOk;
}

// The block of mode from the file at path, read once, and the read (for the blocks of
// other modes): read_tuning, then block_of_read.
int load_block(const std::string& path, long mode, ModeBlock* block, TuningRead* read) {
    // This form, used throughout the commands, returns on any status but zero, so it depends on
    // kExitOk being 0.
    if (const int status = read_tuning(path, read)) return status;
    return block_of_read(path, *read, mode, block);
}

// The rules' options from --boost-budget DB; false after a usage message.
bool rule_options_of(const Options& options, const char* usage, RuleOptions* rule_options, int* status) {
    // Without the option the defaults of RuleOptions stand. status is written just before a false
    // return, so the caller must read it in that case alone.
    const std::string* text = options.value("boost-budget");
    if (text == nullptr) return true;
    char* end = nullptr;
    const double budget = strtod(text->c_str(), &end);
    // An empty text needs its own test, since strtod then stops at the terminating zero as it does
    // after a good number. "12 dB" fails on the text left over, and "inf" and "nan", which strtod
    // accepts, fail on isfinite.
    if (text->empty() || *end != '\0' || !std::isfinite(budget) || budget < 0) {
        *status = usage_error(usage, "--boost-budget takes a gain in dB from 0 up, such as 12");
        return false;
    }
    rule_options->boost_budget_db = budget;
    return true;
}

// Merges what the reader says and what the rules find into one listing on standard output, then
// puts a summary on standard error. The status comes last, from the reader's verdict and the
// counts of errors and warnings.
int run_lint(const Options& options) {
    if (options.operands.size() != 1) return usage_error(kLintUsage, "lint takes one FILE");
    RuleOptions rule_options;
    int status = kExitOk;
    if (!rule_options_of(options, kLintUsage, &rule_options, &status)) return status;
    const bool errors_only = options.has("errors-only");
    const std::string& path = options.operands[0];
    TuningRead read;
    if (const int status = read_tuning(path, &read)) return status;
    const LintReport& report = read.lint;
    // The findings come from the same read as the messages, so the line numbers of both refer to
    // the same bytes.
    const std::vector<Finding> findings = check_tuning_read(read, rule_options);
    // The reader's messages and the findings of meaning, in line order.
    std::multimap<uint64_t, std::string> lines;
    // A multimap keeps entries with equal keys in the order they were put in, so for one line the
    // reader's messages stand before the findings. With --errors-only, a message stays just when
    // it tells of the failed read.
    for (const LintMessage& message : report.messages) {
        if (!errors_only || message.verdict == LintVerdict::kReadFails) lines.emplace(message.line, message.text);
    }
    uint64_t errors = 0, warnings = 0;
    for (const Finding& finding : findings) {
        // Severity has two outcomes here: whatever is not an error counts as a warning. The bools
        // add 0 or 1 to the counts.
        const bool is_error = finding.severity == Severity::kError;
        errors += is_error;
        warnings += !is_error;
        if (!errors_only || is_error) lines.emplace(finding.line, finding_text(finding));
    }
    std::string text;
    // The FILE:LINE: prefix is added here, for messages and findings alike, so their own texts
    // must not carry one.
    for (const auto& [line, message] : lines) {
        text += format_text("%s:%llu: %s\n", path.c_str(), static_cast<unsigned long long>(line), message.c_str());
    }
    std::string error;
    // The listing goes out before the summary; if standard output fails, the command ends with 4
    // and prints no summary.
    if (!write_standard_output(text, &error)) return fail(kExitOutput, "%s", error.c_str());
    // Zero sections is tested first because sections - 1 would wrap around there. With 3 sections
    // the text is "sections 0 to 2 load".
    std::string loads = report.sections == 0 ? "no section loads"
                        : report.sections == 1 ? "section 0 loads"
                                               : "sections 0 to " + std::to_string(report.sections - 1) + " load";
    const std::string found = errors + warnings == 0 ? ""
                              : "; the rules find " + count_of(errors, "error", "errors") + " and " +
                                    count_of(warnings, "warning", "warnings");
    // A file with one section and one record, without faults or findings, gives "FILE: section 0
    // loads (1 record); nothing is passed over".
    fprintf(stderr, "%s: %s (%llu %s); %s%s\n", path.c_str(), loads.c_str(),
            static_cast<unsigned long long>(report.records), report.records == 1 ? "record" : "records",
            report.verdict == LintVerdict::kClean     ? "nothing is passed over"
            : report.verdict == LintVerdict::kIgnored ? "some lines or values are passed over"
                                                      : "the read fails",
            found.c_str());
    // The order is the precedence of the statuses: a failed read hides all findings, then come
    // errors, then the milder faults. With no errors and two warnings the status is 1, but 0 with
    // --errors-only.
    if (report.verdict == LintVerdict::kReadFails) return kExitReadFails;
    if (errors > 0) return kExitFindings;
    if (errors_only) return kExitOk;
    return report.verdict == LintVerdict::kIgnored || warnings > 0 ? kExitFindings : kExitOk;
}

// decode without --mode: every section the plug-in keeps, as one units file.
int decode_every_section(const Options& options, const std::string& path) {
    // The whole read is needed, not one block, so this goes around load_block and gives its own
    // warnings.
    std::string bytes, error;
    if (!read_tuning_file(path, &bytes, &error)) return fail(kExitInput, "%s", error.c_str());
    const TuningRead read = read_tuning_text(bytes);
    const uint64_t sections = read.sections.size();
    // This test has to come before the warning below, which subtracts 1 from the number of
    // sections.
    if (sections == 0) {
        // The same choice as in block_of_read: an empty but complete file has no section (7), a
        // read that broke off has failed (6), and the message gets its second half just in that
        // case.
        return fail(read.read_complete ? kExitNoSection : kExitReadFails,
                    "%s: no section%s: there is nothing to decode", path.c_str(),
                    read.read_complete ? "" : " before its read fails (smartpa-tune lint shows where)");
    }
    if (!read.read_complete) {
        print_error("warning: the read of %s fails after section %llu; only the sections before the fault "
                    "are decoded, as the plug-in keeps them (smartpa-tune lint %s shows it)",
                    path.c_str(), static_cast<unsigned long long>(sections - 1), path.c_str());
    }
    // passed_over_note answers for one section at a time, so every section written gets its own
    // note.
    for (uint64_t k = 0; k < sections; ++k) {
        const std::string note = passed_over_note(path, read.lint, k);
        if (!note.empty()) print_error("note: %s", note.c_str());
    }
    // The heading starts with # and ends in a line break, which makes it a comment line to encode;
    // without the break it would swallow the first line of the units.
    return write_output(options, every_section_units_text(read, "# " + path + ": the block of each mode, the defaults "
                                                                "with its section, without device values; encode "
                                                                "gives back a file with the same blocks\n"));
}

// Splits by whether --mode was given: without it the whole file is decoded, with it one block,
// which is then printed alone or written as a units file that starts at section 0.
int run_decode(const Options& options) {
    std::vector<long> modes;
    // An absent --mode is allowed here, unlike in plot, fit, peq and set; the empty list is what
    // selects the decoding of every section below.
    if (options.operands.size() != 1 || !modes_of(options, &modes) || modes.size() > 1) {
        return usage_error(kDecodeUsage, "decode takes one FILE and at most one --mode from 0 to 255");
    }
    const std::string& path = options.operands[0];
    if (modes.empty()) return decode_every_section(options, path);
    const long mode = modes[0];
    ModeBlock block;
    TuningRead read;
    if (const int status = load_block(path, mode, &block, &read)) return status;
    std::string text = "# " + path + ", mode " + std::to_string(mode) + ": the defaults with section " +
                       std::to_string(mode) + ", without device values\n";
    // Without -o the text is the one block. With it the sections before N are needed too, because
    // encode accepts sections that start at 0 and follow in order.
    if (!options.has("output")) return write_output(options, text + decode_text(block));
    // load_block succeeded, so section N exists and sections is at least N + 1; last is therefore
    // never below the mode.
    const uint64_t last = block.sections - 1;
    if (last > static_cast<uint64_t>(mode)) {
        // With mode 2 and 4 sections, last is 3 and the note names "section 3"; with 6 sections it
        // names "sections 3 to 5".
        const std::string left_out = last == static_cast<uint64_t>(mode) + 1
                                         ? "section " + std::to_string(last)
                                         : "sections " + std::to_string(mode + 1) + " to " + std::to_string(last);
        print_error("note: %s holds sections 0 to %ld of %s and leaves out %s; decode without --mode "
                    "keeps every section",
                    options.value("output")->c_str(), mode, path.c_str(), left_out.c_str());
    }
    return write_output(options, units_file_text(read, static_cast<uint64_t>(mode), block, path, text));
}

// Builds two blocks and compares them. The operands and modes are taken as first and last, so that
// one expression covers every accepted form of the command.
int run_diff(const Options& options) {
    std::vector<long> modes;
    const size_t files = options.operands.size();
    // One file needs two modes, or there would be nothing to compare. Two files take one mode for
    // both or one for each.
    if (!modes_of(options, &modes) || !((files == 1 && modes.size() == 2) ||
                                        (files == 2 && (modes.size() == 1 || modes.size() == 2)))) {
        return usage_error(kDiffUsage, "diff takes FILE --mode A --mode B, or FILE1 FILE2 --mode N");
    }
    const std::string& from_file = options.operands[0];
    // With a single file, back() is that same file, and with a single mode, modes.back() is that
    // same mode.
    const std::string& to_file = options.operands.back();
    const long from_mode = modes[0], to_mode = modes.back();
    ModeBlock from, to;
    TuningRead from_read, to_read;
    if (const int status = load_block(from_file, from_mode, &from, &from_read)) return status;
    // Two modes of one file come from one read of it.
    const bool one_file = files == 1;
    // Sharing the read also keeps the comparison to one state of the file: a save between two
    // reads could otherwise show up as a difference between modes. to_read stays empty in that
    // case and must not be used.
    if (!one_file) {
        if (const int status = read_tuning(to_file, &to_read)) return status;
    }
    if (const int status = block_of_read(to_file, one_file ? from_read : to_read, to_mode, &to)) return status;
    const std::string differences = diff_text(from, to);
    // Equal blocks end here with nothing written, so a file named by -o is neither created nor
    // replaced.
    if (differences.empty()) return kExitOk;
    const int status = write_output(options, "--- " + from_file + " mode " + std::to_string(from_mode) +
                                                 "\n+++ " + to_file + " mode " + std::to_string(to_mode) +
                                                 "\n" + differences);
    // A failed write outranks the result of the comparison: 1 means that the differences were
    // found and also delivered.
    return status != kExitOk ? status : kExitFindings;
}

// Takes a bare number: "6" passes, while "6 dB" fails on the text after it. The sign is not looked
// at. db is written even when the answer is false, so callers must stop then, as run_fit does.
bool parse_decibels(const std::string& text, double* db) {
    char* end = nullptr;
    *db = strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && std::isfinite(*db);
}

// The bands of --bands, or of the cascade: every one, or those a fit may take.
int bands_option(const Options& options, const char* usage, const ModeBlock& block, bool fittable_only,
                 std::vector<int>* bands) {
    // A list given by hand is taken as it is, without a look at the block: fittable_only applies
    // to the default bands alone.
    if (const std::string* text = options.value("bands")) {
        return parse_band_list(*text, bands) ? kExitOk
                                         : usage_error(usage, "--bands takes bands from 0 to 9, rising: 2-9 or 2,4,6");
    }
    *bands = cascade_bands(block.bytes.data(), fittable_only);
    // The lack of bands lies in the file, not in the command line, so the status is kExitInput and
    // not that of bad usage.
    if (bands->empty()) return fail(kExitInput, "no band to set: the cascade has none%s; name them with --bands",
                                    fittable_only ? " that holds a flat, peak or shelf design" : "");
    return kExitOk;
}

// A measurement or target curve file, on the grid.
int read_curve(const std::string& path, std::vector<double>* db, Measurement* measurement = nullptr) {
    // The result is resampled onto log_frequencies(kResponsePoints), the same call that gives
    // run_plot and run_fit their grid. Curves and grid thus have equal lengths and match index by
    // index.
    std::string text, error;
    Measurement own;
    // A caller that does not want the parsed points passes nothing, and the local stands in, so
    // the code below has one pointer to work with.
    if (measurement == nullptr) measurement = &own;
    // The limit, 16 << 20, is 16777216 bytes; it stops a wrong file named by mistake from being
    // read whole.
    if (!read_file(path, &text, &error, kMeasurementFileLimit)) return fail(kExitInput, "%s", error.c_str());
    if (!parse_measurement(text, path, measurement, &error)) return fail(kExitInput, "%s", error.c_str());
    *db = resample_db(*measurement, log_frequencies(kResponsePoints));
    return kExitOk;
}

// The units file of a block that fit or peq changed, judged by the rules of meaning
// first: an error finding stops it unwritten, a warning is told.
int write_judged_units(const Options& options, const TuningRead& read, long mode, const ModeBlock& block,
                       const std::string& heading) {
    // The rules run with their default options because neither fit nor peq has a --boost-budget.
    // Just the changed block is judged; the file's other sections are written without a word on
    // them.
    const std::vector<Finding> findings = check_mode_block(block, static_cast<uint64_t>(mode), RuleOptions{});
    // All findings are told before the refusal, so the errors that cause it are already on the
    // screen.
    for (const Finding& finding : findings) print_error("%s", finding_text(finding).c_str());
    if (has_error(findings)) return fail(kExitInput, "nothing written: the block breaks a rule of meaning");
    // The block handed over stands in for section mode; the other sections come from the read,
    // which still holds the unchanged file.
    return write_output(options, every_section_units_text(read, heading, static_cast<uint64_t>(mode), &block));
}

// --measured M and --target T (a curve file, or words; flat when absent) on the grid.
int measured_and_target(const Options& options, const char* usage, std::vector<double>* measured,
                        std::vector<double>* target, std::string* target_name) {
    // The value is dereferenced without a test, so a caller must have made sure that --measured
    // was given.
    if (const int status = read_curve(*options.value("measured"), measured)) return status;
    const std::string* target_text = options.value("target");
    *target_name = target_text ? *target_text : "flat";
    // A text that does not look like target words is taken as the path of a curve file. An absent
    // --target skips this and goes on as the words "flat".
    if (target_text != nullptr && !is_target_words(*target_text)) return read_curve(*target_text, target);
    Target words;
    std::string error;
    // Faulty words are bad usage (2), while a faulty curve file, told by read_curve, is bad input
    // (3).
    if (!parse_target_words(*target_name, &words, &error)) {
        return usage_error(usage, "--target " + *target_name + ": " + error);
    }
    *target = target_db(words, log_frequencies(kResponsePoints));
    return kExitOk;
}

// Checks the options first, then loads one or two tunings, then predicts a response for each when
// a measurement is given, and draws everything in one SVG. The second tuning is either FILE2 in
// the same mode or FILE in another mode, not both.
int run_plot(const Options& options) {
    std::vector<long> modes;
    const size_t files = options.operands.size();
    const std::string* against = options.value("against-mode");
    uint8_t against_mode = 0;
    // The --against-mode value is parsed inside this condition, so against_mode holds a mode once
    // the test is passed.
    if (files < 1 || files > 2 || !modes_of(options, &modes) || modes.size() != 1 || !options.has("output") ||
        (against != nullptr && (files != 1 || !parse_mode(*against, &against_mode)))) {
        return usage_error(kPlotUsage, "plot takes FILE [FILE2], one --mode from 0 to 255 (and --against-mode M for "
                                       "one FILE) and -o OUT.svg");
    }
    PlotOptions plot;
    if (const std::string* range = options.value("db-range")) {
        char* end = nullptr;
        // For -30:12 the first strtod stops at the colon, and high points at "12".
        plot.db_low = strtod(range->c_str(), &end);
        // The pointer is formed before the colon is known to be there, but it is read after that
        // test alone. Should end stand on the terminating zero, this is one past the buffer, which
        // may be formed but not read.
        const char* high = end + 1;
        // The comma expression parses HIGH once LOW and the colon are in order. end == high means
        // that no number follows the colon. The negated comparison also refuses two equal bounds,
        // a range without height.
        if (end == range->c_str() || *end != ':' ||
            (plot.db_high = strtod(high, &end), end == high || *end != '\0') ||
            !std::isfinite(plot.db_low) || !std::isfinite(plot.db_high) || !(plot.db_low < plot.db_high)) {
            return usage_error(kPlotUsage, "--db-range takes LOW:HIGH with LOW below HIGH, such as -30:12");
        }
        // The numbers are well formed at this point; this asks whether a range of that size and
        // place can be drawn, and the answer goes into the message.
        if (const std::string fault = db_range_fault(plot.db_low, plot.db_high); !fault.empty()) {
            return usage_error(kPlotUsage, "--db-range " + *range + " cannot be drawn: " + fault);
        }
        plot.fixed_range = true;
    }
    // The band goes to predict and is used nowhere else in this command, so --range has an effect
    // with --measured alone. The order of its bounds is tested here, apart from parse_span.
    double low_hz = 100, high_hz = 10000;
    if (const std::string* t = options.value("range"); t && !(parse_span(*t, &low_hz, &high_hz) && low_hz < high_hz)) {
        return usage_error(kPlotUsage, "--range takes LOW-HIGH in Hz, such as 100-10000");
    }
    // The tunings: FILE mode N, and FILE2 mode N or FILE mode M.
    const std::string& path = options.operands[0];
    // With one operand, back() is FILE again, which is what --against-mode needs; other_mode then
    // is the one value that differs.
    const std::string& other_path = options.operands.back();
    const long other_mode = against != nullptr ? against_mode : modes[0];
    const bool overlaid = files == 2 || against != nullptr;
    // The sources below keep raw pointers into these blocks and into predictions. Fixed arrays do
    // not move as they are filled, and they live until the drawing is done.
    ModeBlock blocks[2];
    TuningRead reads[2];
    if (const int status = load_block(path, modes[0], &blocks[0], &reads[0])) return status;
    if (overlaid) {
        if (const int status = load_block(other_path, other_mode, &blocks[1], &reads[1])) return status;
    }
    // From here on, an empty measured stands for a plot without a measurement; the prediction, the
    // sources and the subtitle all test it.
    std::vector<double> measured, target;
    std::string target_name;
    if (options.has("measured")) {
        if (const int status = measured_and_target(options, kPlotUsage, &measured, &target, &target_name)) return status;
    } else if (options.has("target")) {
        // A target alone has nothing to be compared with, so it is refused and not silently
        // dropped.
        return usage_error(kPlotUsage, "--target goes with --measured");
    }
    const std::vector<double> grid = log_frequencies(kResponsePoints);
    Prediction predictions[2];
    std::vector<PlotSource> sources;
    // Two files are named by their file names where those differ: the legends stay short.
    auto file_name = [](const std::string& p) { return p.substr(p.find_last_of('/') + 1); };
    // tunings/a.conf and tunings/b.conf become a.conf and b.conf, but old/a.conf and new/a.conf
    // keep their full paths, as the short names could not be told apart. In a path without a
    // slash, find_last_of gives npos, and adding 1 wraps to 0, which takes the whole name.
    const bool short_names = files == 2 && file_name(path) != file_name(other_path);
    for (size_t k = 0; k < (overlaid ? 2u : 1u); ++k) {
        // With --against-mode there are two tunings but one operand, so the second round falls
        // back to operand 0.
        const std::string& file = options.operands[k < files ? k : 0];
        // Two files share one mode, so modes[0] is right for both. With one file the modes tell
        // the tunings apart, and the path is left to the title.
        const std::string name = files == 2 ? (short_names ? file_name(file) : file) + " mode " + std::to_string(modes[0])
                                            : "mode " + std::to_string(k == 0 ? modes[0] : other_mode);
        // Each tuning gets its own prediction from the same measurement, target and band, which
        // makes the two comparable.
        if (!measured.empty()) {
            predictions[k] = predict(blocks[k].bytes.data(), grid, measured, target, low_hz, high_hz);
        }
        // A single tuning gets an empty name, as its legends need not say whose they are. The null
        // prediction marks a plot without measurement.
        sources.push_back({overlaid ? name : "", blocks[k].bytes.data(), measured.empty() ? nullptr : &predictions[k]});
    }
    plot.title = overlaid ? (files == 2 ? (short_names ? file_name(path) + " and " + file_name(other_path)
                                                       : path + " and " + other_path) +
                                              ", mode " + std::to_string(modes[0])
                                        : path + ", modes " + std::to_string(modes[0]) + " and " +
                                              std::to_string(other_mode))
                          : path + ", mode " + std::to_string(modes[0]);
    plot.title += ": magnitude responses at 48 kHz";
    if (!measured.empty()) {
        plot.subtitle = "measured " + *options.value("measured") + ", target " + target_name;
        // 147 bytes and the three dots make 150. Byte 147 is the first one dropped: if it is the
        // second byte of a two-byte character, the loop steps back to 146, so the whole character
        // is left out and not half of it.
        size_t cut = 147;  // a long path cut short, never inside a UTF-8 character
        while (plot.subtitle.size() > 150 && cut > 0 && (plot.subtitle[cut] & 0xC0) == 0x80) --cut;
        if (plot.subtitle.size() > 150) plot.subtitle = plot.subtitle.substr(0, cut) + "...";
    }
    return write_output(options, plot_svg(sources, plot));
}

// Runs from options through limits and block to the fitted equaliser, which is put into the block,
// judged and written as a units file. The report goes to standard output, which is why -o is
// required: the units would otherwise mix with it.
int run_fit(const Options& options) {
    std::vector<long> modes;
    if (options.operands.size() != 1 || !modes_of(options, &modes) || modes.size() != 1 ||
        !options.has("measured") || !options.has("output")) {
        return usage_error(kFitUsage, "fit takes one FILE, one --mode from 0 to 255, --measured M and -o UNITS");
    }
    // The options below write straight into this object, and those not given leave its initial
    // values.
    FitLimits limits;
    if (const std::string* t = options.value("range"); t && !parse_span(*t, &limits.low_hz, &limits.high_hz)) {
        return usage_error(kFitUsage, "--range takes LOW-HIGH in Hz, such as 100-10000");
    }
    if (const std::string* t = options.value("q-range"); t && !parse_span(*t, &limits.q_low, &limits.q_high)) {
        return usage_error(kFitUsage, "--q-range takes LOW-HIGH, such as 0.3-8");
    }
    if (const std::string* t = options.value("max-boost"); t && !parse_decibels(*t, &limits.max_boost_db)) {
        return usage_error(kFitUsage, "--max-boost takes dB, such as 6");
    }
    if (const std::string* t = options.value("max-cut"); t && !parse_decibels(*t, &limits.max_cut_db)) {
        return usage_error(kFitUsage, "--max-cut takes dB, such as 12");
    }
    if (const std::string* t = options.value("types"); t && !parse_fit_types(*t, &limits.types)) {
        return usage_error(kFitUsage, "--types takes peak, lowshelf, highshelf, parted by commas");
    }
    const std::string& path = options.operands[0];
    ModeBlock block;
    TuningRead read;
    if (const int status = load_block(path, modes[0], &block, &read)) return status;
    // The default bands depend on what the cascade of the block holds, so they can be chosen only
    // after the file is loaded.
    if (const int status = bands_option(options, kFitUsage, block, true, &limits.bands)) return status;
    // The limits are judged together once the bands are known. An unreadable file is therefore
    // reported before limits that do not fit each other.
    if (const std::string fault = fit_limits_fault(limits); !fault.empty()) {
        return usage_error(kFitUsage, fault);
    }
    const std::vector<double> grid = log_frequencies(kResponsePoints);
    std::vector<double> measured, target;
    std::string target_name;
    if (const int status = measured_and_target(options, kFitUsage, &measured, &target, &target_name)) return status;
    FitResult result;
    std::string error;
    // The block goes in as the starting state; the fitted sections come back in result, and the
    // block itself is changed by the next step.
    if (!fit_equaliser(block.bytes.data(), grid, measured, target, limits, &result, &error)) {
        return fail(kExitInput, "cannot fit: %s", error.c_str());
    }
    // Just the equaliser's sections are replaced; the other variables of the block stay as the
    // file and the defaults gave them.
    set_equaliser_sections(&block, result.equaliser);
    const long mode = modes[0];
    const std::string heading = "# " + path + ", mode " + std::to_string(mode) + ", its equaliser fitted to " +
                                *options.value("measured") + ", target " + target_name + "\n";
    // The report waits until the units file is written, so a refusal by the rules or a failed
    // write is not followed by figures of a fit that was not kept.
    if (const int status = write_judged_units(options, read, mode, block, heading)) return status;
    // A failure here gives 4 although UNITS is already written and complete.
    if (!write_standard_output(fit_report(result, limits), &error)) return fail(kExitOutput, "%s", error.c_str());
    return kExitOk;
}

// Both directions share the loading of the block and the choice of bands. Export turns sections
// into text and stops there; import puts sections into the block and then takes the same way out
// as fit.
int run_peq(const Options& options) {
    std::vector<long> modes;
    const bool exporting = options.has("export");
    const std::string* list = options.value("import");
    // exporting == (list != nullptr) holds when both options are given and when neither is, so
    // exactly one of them passes. -o is required for import alone; an exported list may go to
    // standard output.
    if (options.operands.size() != 1 || !modes_of(options, &modes) || modes.size() != 1 ||
        exporting == (list != nullptr) || (list != nullptr && !options.has("output"))) {
        return usage_error(kPeqUsage, "peq takes one FILE, one --mode from 0 to 255, and --export or --import LIST -o UNITS");
    }
    const std::string& path = options.operands[0];
    ModeBlock block;
    TuningRead read;
    std::string error;
    if (const int status = load_block(path, modes[0], &block, &read)) return status;
    std::vector<int> bands;
    if (const int status = bands_option(options, kPeqUsage, block, false, &bands)) return status;
    // Import works on the full set of the equaliser's sections, taken from the file, and the set
    // goes back into the block in one call.
    std::vector<SectionWords> sections = equaliser_sections(block.bytes.data());
    if (exporting) {
        std::string text;
        if (!export_filter_list(sections, bands, &text, &error)) return fail(kExitInput, "%s", error.c_str());
        return write_output(options, text);
    }
    std::string text;
    // The same size limit as for a measurement applies. The path is also passed to the import
    // below, which needs it for its LIST:LINE messages.
    if (!read_file(*list, &text, &error, kMeasurementFileLimit)) return fail(kExitInput, "%s", error.c_str());
    if (!import_filter_list(text, *list, bands, &sections, &error)) return fail(kExitInput, "%s", error.c_str());
    set_equaliser_sections(&block, sections);
    const long mode = modes[0];
    // Nothing has been written up to here: a faulty list, or a block that breaks a rule, leaves no
    // units file behind.
    return write_judged_units(options, read, mode, block,
                              "# " + path + ", mode " + std::to_string(mode) + ", its equaliser from the filter list " +
                                  *list + "\n");
}

// Reads the units whole, encodes and judges them in one call, and writes the result just when no
// error was found, so a faulty input does not touch OUT.
int run_encode(const Options& options) {
    if (options.operands.size() > 1) return usage_error(kEncodeUsage, "encode takes at most one UNITS file");
    std::string units, error, label = "<stdin>";
    // No operand and "-" mean the same; the label keeps its first value, and messages then read
    // <stdin>:LINE:.
    if (options.operands.empty() || options.operands[0] == "-") {
        if (!read_standard_input(&units, &error)) return fail(kExitInput, "%s", error.c_str());
    } else {
        label = options.operands[0];
        if (!read_file(label, &units, &error)) return fail(kExitInput, "%s", error.c_str());
    }
    RuleOptions rule_options;
    int status = kExitOk;
    if (!rule_options_of(options, kEncodeUsage, &rule_options, &status)) return status;
    std::string tuning;
    std::vector<std::string> errors, notes;
    // errors and notes are filled whether or not the encoding succeeds, so both are printed before
    // the result is looked at; warnings about a file that is refused are told as well.
    const bool encoded = encode_units_judged(units, label, rule_options, &tuning, &errors, &notes);
    for (const std::string& line : errors) fprintf(stderr, "%s\n", line.c_str());
    for (const std::string& line : notes) fprintf(stderr, "%s\n", line.c_str());
    return encoded ? write_output(options, tuning) : kExitInput;
}

// Edits a copy of the file in memory, compares the findings before and after, and replaces the
// file in one step at the end. Every earlier return leaves it untouched.
int run_set(const Options& options) {
    std::vector<long> modes;
    if (options.operands.size() < 2 || !modes_of(options, &modes) || modes.size() != 1) {
        return usage_error(kSetUsage, "set takes FILE, one --mode from 0 to 255 and at least one 'NAME = VALUE'");
    }
    const std::string& path = options.operands[0];
    const uint64_t mode = static_cast<uint64_t>(modes[0]);
    std::vector<ValueEdit> edits;
    for (size_t i = 1; i < options.operands.size(); ++i) {
        const std::string& operand = options.operands[i];
        // The first equals sign parts name and value, and anything after it belongs to the value.
        // 'VOLUME = -6' gives the name VOLUME and the value -6 once the blanks are trimmed.
        const size_t equals = operand.find('=');
        if (equals == std::string::npos) {
            return usage_error(kSetUsage, "each value is 'NAME = VALUE', not " + quoted(operand));
        }
        edits.push_back({std::string(trimmed(std::string_view(operand).substr(0, equals))),
                         std::string(trimmed(std::string_view(operand).substr(equals + 1)))});
    }
    std::string bytes, error;
    struct stat status;
    // Besides the bytes, the permission bits are needed for the write at the end. When stat is
    // what fails, error is still empty and the message below is made up here.
    if (!read_tuning_file(path, &bytes, &error) || stat(path.c_str(), &status) != 0) {
        return fail(kExitInput, "%s", error.empty() ? ("cannot read " + path).c_str() : error.c_str());
    }
    // The text is kept in bytes as well, since edit_section works on the text of the file and not
    // on the parsed read.
    const TuningRead read = read_tuning_text(bytes, false);
    // The block is built for the sake of its error message alone, so a missing section is told in
    // the same words as by the other commands.
    if (mode >= read.sections.size()) {
        ModeBlock block;
        mode_block_of(read, mode, &block, &error);
        return fail(read.read_complete ? kExitNoSection : kExitReadFails, "%s: %s", path.c_str(), error.c_str());
    }
    std::string edited;
    std::vector<std::string> changed;
    EditFault fault;
    // All edits are applied in one call on a copy, so one bad name or value refuses the whole
    // command and none of the others is kept.
    if (!edit_section(bytes, mode, edits, &edited, &changed, &fault)) {
        return fail(kExitInput, "%s: %s", path.c_str(), fault.message.c_str());
    }
    // No file is written when the words are the same, so an existing signature goes on matching
    // it.
    if (changed.empty()) {
        print_output("%s: nothing to change: every value is as the file has it\n", path.c_str());
        return kExitOk;
    }
    // An edit that brings an error of meaning is refused, as encode refuses one; what the
    // file held before is told, not held against the edit.
    const auto texts_of = [mode](std::string_view tuning) {
        // Findings of other sections are left out: they are neither caused by this edit nor shown
        // to the person making it.
        std::vector<std::pair<uint64_t, std::string>> texts;
        for (const Finding& finding : check_tuning_text(tuning, RuleOptions{})) {
            if (finding.section == static_cast<int64_t>(mode)) texts.emplace_back(finding.line, finding_text(finding));
        }
        return texts;
    };
    const auto before = texts_of(bytes);
    bool brings_error = false;
    for (const auto& [line, text] : texts_of(edited)) {
        const bool is_new = std::none_of(before.begin(), before.end(), [&](const auto& old) { return old.second == text; });
        // An old error does not block an edit, so a file with several errors can be mended one
        // value at a time. The six characters compared are the severity that an error's text
        // begins with.
        brings_error = brings_error || (is_new && text.compare(0, 6, "error:") == 0);
        // Old and new findings are both printed, with line numbers that refer to the edited text,
        // even when that text is then refused.
        fprintf(stderr, "%s:%llu: %s\n", path.c_str(), static_cast<unsigned long long>(line), text.c_str());
    }
    if (brings_error) return fail(kExitInput, "%s is left as it was: the edit brings an error (above)", path.c_str());
    // The mask keeps the permission bits and drops the file type that stat puts above them:
    // 0100644 becomes 0644.
    if (!write_file_atomically({path, edited, status.st_mode & 07777}, &error)) {
        return fail(kExitOutput, "%s", error.c_str());
    }
    std::string names;
    // The comma goes before every name but the first: two names give "A, B".
    for (const std::string& name : changed) names += (names.empty() ? "" : ", ") + name;
    // The new bytes no longer match the earlier signature, so the command that makes a new one is
    // printed ready to run.
    print_output("%s: section %llu: set %s; the plug-in refuses the file until it is signed again:\n  %s\n",
           path.c_str(), static_cast<unsigned long long>(mode), names.c_str(), sign_command(path).c_str());
    return kExitOk;
}

int run_table(const Options& options) {
    // The table describes the plug-in's variables and not a file, so an operand can only be a
    // mistake.
    if (!options.operands.empty()) return usage_error(kTableUsage, "table takes no arguments");
    return write_output(options, encoding_table_text());
}

int run_studio_command(const Options& options) {
    if (options.operands.size() != 1) return usage_error(kStudioUsage, "studio takes one FILE");
    // 0 stands when --port is absent. The range check up to 65535 comes before the cast to int,
    // which therefore loses nothing.
    long port = 0;
    if (const std::string* text = options.value("port"); text != nullptr && !parse_number(*text, 0, 65535, &port)) {
        return usage_error(kStudioUsage, "--port takes a number from 0 to 65535");
    }
    return run_studio(options.operands[0], static_cast<int>(port));
}

}  // namespace

// Declares for each command its usage text, its options and its function, and leaves parsing and
// dispatch to run_sub_command. An option that a function asks for must be listed in its row here.
int main(int argc, char** argv) {
    // Shared by the commands that take one mode at most. diff has its own entry with a fourth
    // field set, since it is the one command that reads two.
    const OptionSpec mode = {"mode", 0, true};
    const OptionSpec output = {"output", 'o', true};
    // Goes to lint and encode, the two commands that call rule_options_of; fit, peq and set judge
    // with the default budget.
    const OptionSpec boost_budget = {"boost-budget", 0, true};
    const std::vector<Command> commands = {
        {"lint", kLintUsage, {{"errors-only", 0, false}, boost_budget}, run_lint},
        {"decode", kDecodeUsage, {mode, output}, run_decode},
        {"diff", kDiffUsage, {{"mode", 0, true, true}, output}, run_diff},
        {"plot", kPlotUsage, {mode, output, {"db-range", 0, true}, {"against-mode", 0, true},
                              {"measured", 0, true}, {"target", 0, true}, {"range", 0, true}}, run_plot},
        {"fit", kFitUsage, {mode, output, {"measured", 0, true}, {"target", 0, true}, {"bands", 0, true},
                            {"range", 0, true}, {"max-boost", 0, true}, {"max-cut", 0, true},
                            {"q-range", 0, true}, {"types", 0, true}}, run_fit},
        {"peq", kPeqUsage, {mode, output, {"export", 0, false}, {"import", 0, true}, {"bands", 0, true}}, run_peq},
        {"encode", kEncodeUsage, {output, boost_budget}, run_encode},
        {"set", kSetUsage, {mode}, run_set},
        {"table", kTableUsage, {output}, run_table},
        {"studio", kStudioUsage, {{"port", 0, true}}, run_studio_command},
    };
    // The status a command returns is handed on as the exit status of the program, so the numbers
    // in the usage texts are those of the kExit constants.
    return run_sub_command("smartpa-tune", kUsage, commands, argc, argv);
}
