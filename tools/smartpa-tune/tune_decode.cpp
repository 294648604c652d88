// smartpa-tune decode: the block of a mode, or of every section, in units.
#include "tune_commands.h"

#include "exit_codes.h"
#include "messages.h"
#include "model.h"
#include "units.h"

namespace {

// Shown for --help and with each usage error of run_decode. Statuses 6 and 7 come from two places,
// block_of_read with --mode and decode_every_section without, and both must keep to what is said
// here.
const char kDecodeUsage[] =
    "usage: smartpa-tune decode FILE --mode N [--speaker PROFILE ...] [-o OUT]\n"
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
    "With --speaker, a word that the [meaning] table of the profile playing mode N declares\n"
    "is also given in its unit, in the comment (# 95 C, as PROFILE declares it).\n"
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
    "Exit status: 0 printed; 2 bad usage; 3 FILE or a PROFILE cannot be read or is wrong;\n"
    "4 OUT (or standard output) cannot be written; 6 the read fails before section N (or\n"
    "before any section); 7 FILE has no section N (or none at all).\n";

// The decoded lines with each word the profile declares given in its unit, in the line's
// comment: the units format reads the values alone, so encode takes the text as before.
std::string with_declared_units(const std::string& text, const ModeBlock& block, const SpeakerProfile* speaker) {
    // A null speaker is a normal case: no --speaker was given, or no profile plays the mode. The
    // text then passes through unchanged.
    if (speaker == nullptr || speaker->meanings.empty()) return text;
    std::string out;
    // Copies line by line and keeps the ending as it was. For "a\nb" the last line has end equal
    // to size(), so no newline is added, and start becomes size() + 1, which ends the loop.
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // The name runs to the first space or equals sign, so "NAME = 1" and "NAME=1" both give
        // NAME.
        const std::string name = line.substr(0, line.find_first_of(" ="));
        if (const DeclaredMeaning* meaning = declared_meaning(*speaker, name)) {
            // The value comes from the block's word and not from the printed text, so it owes
            // nothing to how the line was formatted. The at() lookup counts on every declared name
            // being a variable of the model.
            const int32_t word = word_at(block.bytes.data(), model_variable_map().at(name).offset);
            // A line that already has a comment gets "; " and the value after it; one without gets
            // a new "  # ". Either way the addition stays behind the '#', where encode does not
            // read it.
            line += std::string(line.find('#') == std::string::npos ? "  # " : "; ") +
                    declared_value_text(*meaning, word) + ", as " + speaker->path + " declares it";
        }
        out += line + (end < text.size() ? "\n" : "");
        start = end + 1;
    }
    return out;
}

// The same for section [mode] of a units file of several.
std::string declared_in_section(const std::string& text, long mode, const ModeBlock& block,
                                const SpeakerProfile* speaker) {
    // The newlines on both sides tie the match to a whole line, so a "[3]" inside a comment is not
    // taken for the header of section 3.
    const size_t at = text.find("\n[" + std::to_string(mode) + "]\n");
    if (at == std::string::npos) return with_declared_units(text, block, speaker);
    // The cut at + 1 leaves the newline with the first part. Sections before the mode are copied
    // untouched, since this block's words would be wrong for them; everything from the header on
    // is annotated, which is right because the mode's section is the last in the file.
    return text.substr(0, at + 1) + with_declared_units(text.substr(at + 1), block, speaker);
}

// decode without --mode: every section the plug-in keeps, as one units file.
int decode_every_section(const Options& options, const std::string& path) {
    TuningRead read;
    if (const int status = read_tuning(path, &read)) return status;
    const uint64_t sections = read.sections.size();
    // Tested before the warnings, so that a file with nothing kept gives one error. The status is
    // 7 when the read went to the end and 6 when it broke off.
    if (sections == 0) {
        return fail(read.read_complete ? kExitNoSection : kExitReadFails,
                    "%s: no section%s: there is nothing to decode", path.c_str(),
                    read.read_complete ? "" : " before its read fails (smartpa-tune lint shows where)");
    }
    tell_every_section_read(path, read, "decoded");
    const std::string heading = "# " + path + ": the block of each mode, the defaults with its section, without "
                                "device values; encode gives back a file with the same blocks\n";
    // A section at a time: many small sections decode to far more than the file.
    return write_output(options.value("output"),
                        [&](const PieceSink& sink) { return every_section_units(read, heading, sink); });
}

// Checks run from cheap to costly: the shape of the command line, the declared files, the pairing
// of --speaker with --mode, the profiles, and last the tuning file. Without --mode the work goes
// to decode_every_section; with it, one block is built and printed alone or as a units file.
int run_decode(const Options& options) {
    std::vector<long> modes;
    // The operand count is tested first, and operands[0] below depends on it.
    if (options.operands.size() != 1 || !modes_of(options, &modes) || modes.size() > 1) {
        return usage_error(kDecodeUsage, "decode takes one FILE and at most one --mode from 0 to 255");
    }
    const std::string& path = options.operands[0];
    if (const int status = declare_inputs(options, {{"FILE", path}})) return status;
    if (modes.empty() && options.has("speaker")) {
        return usage_error(kDecodeUsage, "--speaker goes with --mode N: it shows the meanings the profile of mode N declares");
    }
    if (modes.empty()) return decode_every_section(options, path);
    RuleOptions rule_options;
    int status = kExitOk;
    // On false the reason has been put into status, which is returned as it is.
    if (!read_rule_options(options, kDecodeUsage, &rule_options, &status)) return status;
    const long mode = modes[0];
    ModeBlock block;
    TuningRead read;
    if (const int status = load_block(path, mode, &block, &read)) return status;
    std::string text = "# " + path + ", mode " + std::to_string(mode) + ": the defaults with section " +
                       std::to_string(mode) + ", without device values\n";
    const SpeakerProfile* speaker = profile_for_mode(rule_options.speakers, mode);
    // Without -o only the mode's lines are printed, with no section headers. The test is whether
    // the option was given, so "-o -" takes the path below and yields the whole units file.
    if (!options.has("output")) return write_output(nullptr, text + with_declared_units(decode_text(block), block, speaker));
    // At least one section exists once load_block has succeeded, so the subtraction cannot wrap.
    const uint64_t last = block.sections - 1;
    // With 6 sections the last is 5: mode 3 names "sections 4 to 5", mode 4 names "section 5", and
    // mode 5 gives no note.
    if (last > static_cast<uint64_t>(mode)) {
        const std::string left_out = last == static_cast<uint64_t>(mode) + 1
                                         ? "section " + std::to_string(last)
                                         : "sections " + std::to_string(mode + 1) + " to " + std::to_string(last);
        print_error("note: %s holds sections 0 to %ld of %s and leaves out %s; decode without --mode "
                    "keeps every section",
                    options.value("output")->c_str(), mode, path.c_str(), left_out.c_str());
    }
    return write_output(options.value("output"),
                        declared_in_section(units_file_text(read, static_cast<uint64_t>(mode), block, path, text),
                                            mode, block, speaker));
}

}  // namespace

Command decode_command() {
    return {"decode", kDecodeUsage, {kModeOption, kOutputOption, kSpeakerOption}, run_decode};
}
