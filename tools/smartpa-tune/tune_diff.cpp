// smartpa-tune diff: what differs between the blocks of two modes or two files, or between
// every mode of two files.
#include "tune_commands.h"

#include "exit_codes.h"
#include "file_diff.h"
#include "tune_diff.h"
#include "units.h"

namespace {

// The four forms are told apart in run_diff by counting operands and --mode values alone, so a new
// form needs a combination of counts not yet taken.
const char kDiffUsage[] =
    "usage: smartpa-tune diff OLD NEW [--json] [-o OUT]\n"
    "       smartpa-tune diff FILE --mode A --mode B [-o OUT]\n"
    "       smartpa-tune diff FILE1 FILE2 --mode N [-o OUT]\n"
    "       smartpa-tune diff FILE1 FILE2 --mode A --mode B   (mode A of FILE1, B of FILE2)\n"
    "\n"
    "Builds both blocks as decode does and prints, for each variable whose words differ,\n"
    "-NAME = the first block's values and +NAME = the second's, in their units.\n"
    "\n"
    "Without --mode it compares every mode of two files, each section the plug-in keeps of\n"
    "either: a line '@@ mode N: ...' for each (the same, how many variables differ, or only\n"
    "in one file: added or removed), then its variables; a section only one file has is\n"
    "listed by what its block sets apart from the defaults. Nothing is printed when every\n"
    "mode is the same.\n"
    "\n"
    "  --json   the whole-file comparison as JSON: {\"old\", \"new\", \"differ\", \"modes\": [{\"mode\",\n"
    "           \"change\": same|changed|added|removed, \"variables\": [{\"name\", \"old\", \"new\"}]}]},\n"
    "           a value null where its file has no such section; printed whether or not they differ\n"
    "\n"
    "Exit status: 0 the blocks (every mode) are the same; 1 they differ; 2 bad usage; 3 a\n"
    "file cannot be read; 4 OUT (or standard output) cannot be written; 6 a read fails\n"
    "before the section; 7 no such section.\n";

// diff OLD NEW: every mode of both files.
int diff_every_mode(const Options& options, const std::string& old_file, const std::string& new_file) {
    // Both files are read before anything is told about either, so an unreadable NEW ends the
    // command without warnings about OLD.
    TuningRead old_read, new_read;
    if (const int status = read_tuning(old_file, &old_read)) return status;
    if (const int status = read_tuning(new_file, &new_read)) return status;
    tell_every_section_read(old_file, old_read, "compared");
    tell_every_section_read(new_file, new_read, "compared");
    const FileDiff diff = diff_tuning_reads(old_read, new_read);
    std::string text;
    // JSON is written even when nothing differs, so a script always has a document to parse. The
    // text form stays empty in that case, and write_output is then not called.
    if (options.has("json")) {
        text = file_diff_json(diff, old_file, new_file).dump(2) + "\n";
    } else if (diff.differ()) {
        text = file_diff_text(diff, old_file, new_file);
    }
    if (!text.empty()) {
        // A failed write returns its own status, ahead of the one that says the files differ.
        if (const int status = write_output(options.value("output"), text)) return status;
    }
    return diff.differ() ? kExitFindings : kExitOk;
}

int run_diff(const Options& options) {
    std::vector<long> modes;
    const size_t files = options.operands.size();
    // The accepted pairs are one file with two modes, and two files with none, one or two. The
    // tests after this, and the uses of operands[0] and back(), rely on it.
    if (!modes_of(options, &modes) || !((files == 1 && modes.size() == 2) || (files == 2 && modes.size() <= 2))) {
        return usage_error(kDiffUsage, "diff takes OLD NEW, FILE --mode A --mode B, or FILE1 FILE2 --mode N, "
                                       "modes from 0 to 255");
    }
    if (options.has("json") && !modes.empty()) {
        return usage_error(kDiffUsage, "--json is for the comparison of every mode: give OLD NEW without --mode");
    }
    const std::string& from_file = options.operands[0];
    // With one operand this is the same string as from_file, so the code below needs no separate
    // case for naming the second side.
    const std::string& to_file = options.operands.back();
    std::vector<InputFile> inputs = {{files == 1 ? "FILE" : "FILE1", from_file}};
    if (files == 2) inputs.push_back({"FILE2", to_file});
    if (const int status = declare_inputs(options, inputs)) return status;
    if (modes.empty()) return diff_every_mode(options, from_file, to_file);
    // With a single --mode N, front and back are the same element and N serves both files; with A
    // and B they are the two in the order given.
    const long from_mode = modes[0], to_mode = modes.back();
    ModeBlock from, to;
    TuningRead from_read, to_read;
    if (const int status = load_block(from_file, from_mode, &from, &from_read)) return status;
    // Two modes of one file come from one read of it.
    const bool one_file = files == 1;
    if (!one_file) {
        if (const int status = read_tuning(to_file, &to_read)) return status;
    }
    // to_read stays empty when there is one file, so the read to use has to be chosen here.
    if (const int status = block_of_read(to_file, one_file ? from_read : to_read, to_mode, &to)) return status;
    const std::string differences = diff_text(from, to);
    // Equal blocks end the command with status 0 and no output, not even the two header lines.
    if (differences.empty()) return kExitOk;
    const int status = write_output(options.value("output"), "--- " + from_file + " mode " +
                                                                 std::to_string(from_mode) + "\n+++ " + to_file +
                                                                 " mode " + std::to_string(to_mode) + "\n" +
                                                                 differences);
    // A write error takes precedence; status 1 is given only when the differences were delivered.
    return status != kExitOk ? status : kExitFindings;
}

// These words are part of the JSON that --help documents, so changing one changes the output
// format. With no default case, a compiler that checks switches over enums can point out a new
// ModeChange value; the empty string after the switch covers a value outside the list.
const char* change_name(ModeChange change) {
    switch (change) {
        case ModeChange::kSame:
            return "same";
        case ModeChange::kChanged:
            return "changed";
        case ModeChange::kAdded:
            return "added";
        case ModeChange::kRemoved:
            return "removed";
    }
    return "";
}

}  // namespace

// Builds the whole-file comparison as a value and leaves printing to the caller; the modes stay in
// the order of diff.modes.
nlohmann::json file_diff_json(const FileDiff& diff, const std::string& old_file, const std::string& new_file) {
    nlohmann::json modes = nlohmann::json::array();
    for (const ModeDiff& mode : diff.modes) {
        nlohmann::json variables = nlohmann::json::array();
        for (const VariableChange& variable : mode.variables) {
            // Both keys start as null and are filled only for a side that has the section. An
            // added mode keeps "old" null, a removed one keeps "new" null, and a changed one has
            // both, so a reader finds the same keys in every entry.
            nlohmann::json entry = {{"name", variable.name}, {"old", nullptr}, {"new", nullptr}};
            if (mode.change != ModeChange::kAdded) entry["old"] = variable.old_value;
            if (mode.change != ModeChange::kRemoved) entry["new"] = variable.new_value;
            variables.push_back(std::move(entry));
        }
        modes.push_back({{"mode", mode.mode}, {"change", change_name(mode.change)}, {"variables", variables}});
    }
    return {{"old", old_file}, {"new", new_file}, {"differ", diff.differ()}, {"modes", modes}};
}

Command diff_command() {
    // --mode is spelled out here because its fourth field is set, which kModeOption leaves alone:
    // diff is the command that needs two --mode values in one call.
    return {"diff", kDiffUsage, {{"mode", 0, true, true}, kOutputOption, kJsonOption}, run_diff};
}
