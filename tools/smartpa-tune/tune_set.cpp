// smartpa-tune set: values of one section changed in place, line by line.
#include "tune_commands.h"

#include <cstdio>

#include "edit.h"
#include "exit_codes.h"
#include "files.h"
#include "messages.h"
#include "release_scope.h"
#include "rules.h"

namespace {

// Edits one section of a tuning file in memory, judges the outcome and then replaces the file.
// run_set splits the operands into name and value pairs, reads the file once, and lets
// edit_section build the new bytes together with the section's block before and after the edit.
// The later steps work from those results: the list of changed names decides whether there is
// anything to write, the after block supplies the findings shown, and the two blocks compared
// decide whether the write needs --allow-errors. Refusals come before the write, so they leave the
// file untouched.
const char kSetUsage[] =
    "usage: smartpa-tune set FILE --mode N [--allow-errors] [--boost-budget DB]\n"
    "           'NAME = VALUE' ['NAME[K] = VALUE' ...]\n"
    "\n"
    "Changes values of section N of the tuning file FILE in place: each NAME's record line\n"
    "in the section (the one that wins, where it is set more than once) is replaced by the\n"
    "line of VALUE, or, where the section does not set NAME, a line is added before its\n"
    "[END]. Every other byte of FILE stays as it is, and a value that gives the words\n"
    "already there changes nothing. VALUE is in NAME's units, as decode prints it and\n"
    "encode reads it (-6, -10 dB, peak 1 kHz +2 dB Q 1.4; flat; flat; flat; flat).\n"
    "NAME[K] sets value K alone (from 0) of a variable of several, or section K of a filter\n"
    "array (EQ_BIQUAD_COEFF_0[3] = peak 1 kHz +2 dB Q 1), every other value of its line\n"
    "as it is: the form in which the rules of meaning name a finding. FILE is replaced\n"
    "whole or not at all, keeping its permission bits; the command that signs it again is\n"
    "printed. The section's findings of the rules of meaning (lint --help) are told.\n"
    "\n"
    "  --allow-errors     write an edit that brings an error of the rules of meaning,\n"
    "                     which is otherwise refused (FILE left as it was, the error named)\n"
    "  --boost-budget DB  the largest gain of the equaliser's cascade without a warning\n"
    "\n"
    "Exit status: 0 written, or nothing to change; 2 bad usage; 3 FILE cannot be read, a\n"
    "NAME, index or VALUE is wrong, or an edit brings an error without --allow-errors;\n"
    "4 FILE cannot be written; 6 the read fails before section N; 7 FILE has no section N.\n";

int run_set(const Options& options) {
    std::vector<long> modes;
    if (options.operands.size() < 2 || !modes_of(options, &modes) || modes.size() != 1) {
        return usage_error(kSetUsage, "set takes FILE, one --mode from 0 to 255 and at least one 'NAME = VALUE'");
    }
    RuleOptions rule_options;
    int status = kExitOk;
    // On false the exit code is already in status, so it is passed on as it is.
    if (!rule_options_of(options, kSetUsage, &rule_options, &status)) return status;
    const std::string& path = options.operands[0];
    const uint64_t mode = static_cast<uint64_t>(modes[0]);
    std::vector<ValueEdit> edits;
    for (size_t i = 1; i < options.operands.size(); ++i) {
        const std::string& operand = options.operands[i];
        // The split is at the first '=', so a later one stays in the value: 'A = b = c' gives the
        // name A and the value b = c.
        const size_t equals = operand.find('=');
        if (equals == std::string::npos) {
            return usage_error(kSetUsage, "each value is 'NAME = VALUE', not " + quoted(operand));
        }
        edits.push_back({std::string(trimmed(std::string_view(operand).substr(0, equals))),
                         std::string(trimmed(std::string_view(operand).substr(equals + 1)))});
    }
    if (const int status = declare_files({{"FILE", path}}, {})) return status;
    std::string bytes, error;
    if (!read_tuning_file(path, &bytes, &error)) return fail(kExitInput, "%s", error.c_str());
    const TuningRead read = read_tuning_text(bytes, LintDetail::kNone);
    // Sections count from 0: with 3 sections read, modes 0 to 2 pass and mode 3 ends here. A read
    // that stopped early still passes this check for a section it had reached. mode_block_of is
    // called for its error text alone, and the block is dropped.
    if (mode >= read.sections.size()) {
        ModeBlock block;
        mode_block_of(read, mode, &block, &error);
        return fail(read.read_complete ? kExitNoSection : kExitReadFails, "%s: %s", path.c_str(), error.c_str());
    }
    std::string edited;
    std::vector<std::string> changed;
    EditFault fault;
    ModeBlock before, after;
    if (!edit_section(bytes, mode, edits, &edited, &changed, &fault, &before, &after)) {
        return fail(kExitInput, "%s: %s", path.c_str(), fault.message.c_str());
    }
    // Tested before the rules run, so an edit that alters nothing prints no findings and exits 0
    // even where the section already has errors.
    if (changed.empty()) {
        print_output("%s: nothing to change: every value is as the file has it\n", path.c_str());
        return kExitOk;
    }
    // These are the findings of the whole section as edited, older ones included. They go out
    // before the refusal below because its message points to them as (above).
    for (const Finding& finding : check_mode_block(after, mode, rule_options)) {
        fprintf(stderr, "%s\n", finding_line(path, finding).c_str());
    }
    // An edit that brings an error of meaning is written only with consent, as the
    // studio's Save; what the file held before is told, not held against the edit.
    const std::vector<Finding> brought = errors_added(before, after, mode, rule_options);
    const bool consent = options.has(kAllowErrors);
    if (!brought.empty() && !consent) {
        return fail(kExitInput, "%s is left as it was: %s (above); mend it, or give --%s to write it as it is",
                    path.c_str(), errors_brought(brought).c_str(), kAllowErrors);
    }
    OutputFile in_place = {path, edited};
    in_place.replaces_input = true;  // the command's job
    if (!write_file_atomically(in_place, &error)) return fail(kExitOutput, "%s", error.c_str());
    std::string names;
    for (const std::string& name : changed) names += (names.empty() ? "" : ", ") + name;
    print_output("%s: section %llu: set %s; the plug-in refuses the file until it is signed again:\n  %s\n",
           path.c_str(), static_cast<unsigned long long>(mode), names.c_str(), sign_again_command(path).c_str());
    // Errors get this far only with consent. The file is written by now, so this is a notice and
    // the exit status stays 0.
    if (!brought.empty()) {
        print_error("%s: written with --%s: %s; smartpa-sign sign refuses it while it has an error", path.c_str(),
                    kAllowErrors, errors_brought(brought).c_str());
    }
    return kExitOk;
}

}  // namespace

Command set_command() {
    // --allow-errors takes no value; run_set asks only whether it is present.
    return {"set", kSetUsage, {kModeOption, kBoostBudgetOption, {kAllowErrors, 0, false}}, run_set};
}
