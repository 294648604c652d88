// smartpa-tune lint: every line the plug-in passes over or that ends its read, and the
// rules' findings.
#include "tune_commands.h"

#include <cstdio>
#include <map>

#include "exit_codes.h"
#include "files.h"
#include "lint.h"
#include "messages.h"
#include "rules.h"

namespace {

// Reports two kinds of trouble in a tuning file: what the reader passes over or stops at, and what
// the rules find in the values it did read. Both come from a single read, are merged by line
// number into one listing on standard output, and are then summed up in one line on standard
// error. The exit status is worked out last from the reader's verdict and the counts of findings,
// so a script can use it without parsing the text.
const char kLintUsage[] =
    "usage: smartpa-tune lint FILE [--errors-only] [--boost-budget DB]\n"
    "           [--speaker PROFILE ... [--excursion-budget DB] [--power-budget DB]]\n"
    "\n"
    "Reads FILE as the plug-in reads a tuning file whose signature holds, and prints each\n"
    "line it would pass over or that ends its read, as FILE:LINE: message (an editor can\n"
    "jump to it): unknown names (with the nearest known name), wrong numbers of values,\n"
    "fields without a number, out of range or only partly read (0.5 reads as 0), white\n"
    "space inside a name, a name set twice in one section, VERSION and PARAM_VERSION both\n"
    "set, sections out of order, a missing [END], a bracket in a body line, text between\n"
    "sections, a file with no section at all. A summary goes to standard error.\n"
    "\n"
    "It also judges what each section's block does, by the rules of meaning, at the line\n"
    "that set the value, as every tool tells a finding:\n"
    "  FILE:LINE: error: section N, VARIABLE[index]: reason; what to do (grounds: ...)\n"
    "([index] names a section of a filter array, or a value of a variable of several,\n"
    "as set takes it). Errors: a filter section whose\n"
    "poles are not strictly inside the unit circle; EQ_NBANDS above 10, MBDRC_NBANDS or\n"
    "SBDRC_NBANDS above 5, or any of them negative. Warnings: the equaliser's cascade of\n"
    "its sections in use peaking above the boost budget (12 dB, or --boost-budget DB); a\n"
    "MIN variable above its MAX (DELAY_EST_MIN_DELAY, VVALIDATION_MIN_PWR).\n"
    "\n"
    "With --speaker, the rules that use the profile judge each mode it plays (the\n"
    "equaliser alone, if nothing clips; VOLUME, DRC gains and other stages not counted):\n"
    "excursion-over-xmax, the cone driven past Xmax and past the flat cascade's excursion\n"
    "by more than the excursion budget at some frequency; power-over-rating, the coil's\n"
    "power for pink noise of crest factor 2 past its rating and the flat cascade's by more\n"
    "than the power budget; and, for a word the profile's [meaning] table declares in mm\n"
    "or C whose name holds MAX, excursion-limit-over-xmax and temperature-limit-over-coil.\n"
    "Without --speaker no such rule runs.\n"
    "\n"
    "  --errors-only      print, and count, only the errors and a read that fails\n"
    "  --boost-budget DB  the largest gain of the equaliser's cascade without a warning\n"
    "  --speaker PROFILE  judge with the speaker a profile describes (smartpa-tune speaker\n"
    "                     --help), as often as there are speakers: each mode with the\n"
    "                     profile whose modes hold it\n"
    "  --excursion-budget DB, --power-budget DB\n"
    "                     how far past Xmax or the power rating the equaliser may drive the\n"
    "                     speaker beyond a flat cascade without a warning (3 dB each)\n"
    "\n"
    "Exit status: 0 the file loads and nothing in it is passed over or found; 1 it loads,\n"
    "but lines or values are passed over, or the rules find an error or a warning (with\n"
    "--errors-only: an error); 2 bad usage; 3 FILE cannot be read, or a PROFILE cannot be\n"
    "read or is wrong; 4 standard output cannot be written; 6 the read fails (the plug-in\n"
    "keeps only the sections before the fault).\n";

// Findings do not stop the command: it goes on to the summary and the exit status whatever the
// rules say. Only bad usage, an input that cannot be used or a failed write returns early.
int run_lint(const Options& options) {
    if (options.operands.size() != 1) return usage_error(kLintUsage, "lint takes one FILE");
    RuleOptions rule_options;
    int status = kExitOk;
    if (!rule_options_of(options, kLintUsage, &rule_options, &status)) return status;
    const bool errors_only = options.has("errors-only");
    const std::string& path = options.operands[0];
    TuningRead read;
    // A nonzero status here means there is nothing to report on. A read that fails part of the way
    // through the file still comes back with status 0 and a kReadFails verdict, which is why the
    // verdict is tested again at the end.
    if (const int status = read_tuning(path, &read, LintDetail::kSuggestions)) return status;
    // This refers into read, so read must stay alive and unchanged until the summary is printed.
    const LintReport& report = read.lint;
    const std::vector<Finding> findings = check_tuning_read(read, rule_options);
    // The reader's messages and the findings of meaning, in line order.
    std::multimap<uint64_t, std::string> lines;
    // The reader's messages go in before the findings. A multimap keeps entries with the same key
    // in the order they were added, so on one line of the file the reader's message comes first
    // and the rule's finding after it.
    for (const LintMessage& message : report.messages) {
        // With --errors-only a message about a line that is merely passed over is dropped; one
        // that ends the read is kept.
        if (!errors_only || message.verdict == LintVerdict::kReadFails) {
            // The line number is cast to match %llu, as uint64_t is a different type on some
            // platforms and the format would not fit it.
            lines.emplace(message.line, format_text("%s:%llu: %s", path.c_str(),
                                                    static_cast<unsigned long long>(message.line), message.text.c_str()));
        }
    }
    uint64_t errors = 0, warnings = 0;
    for (const Finding& finding : findings) {
        const bool is_error = finding.severity == Severity::kError;
        // A bool adds 0 or 1, so each finding raises exactly one of the two counts. The counts
        // decide the exit status as well as the summary.
        errors += is_error;
        warnings += !is_error;
        if (!errors_only || is_error) lines.emplace(finding.line, finding_line(path, finding));
    }
    std::string text;
    for (const auto& [line, message] : lines) text += message + "\n";
    std::string error;
    // The listing is written in one piece and checked. If it fails, the command returns the output
    // status, and neither the summary nor the verdict of the lint is given.
    if (!write_standard_output(text, &error)) return fail(kExitOutput, "%s", error.c_str());
    // Sections count from 0, so the last one is the count less one: 3 sections give "sections 0 to
    // 2 load". The counts 0 and 1 are handled first because that wording would be wrong for them.
    std::string loads = report.sections == 0 ? "no section loads"
                        : report.sections == 1 ? "section 0 loads"
                                               : "sections 0 to " + std::to_string(report.sections - 1) + " load";
    const std::string found = errors + warnings == 0 ? ""
                              : "; the rules find " + count_of(errors, "error", "errors") + " and " +
                                    count_of(warnings, "warning", "warnings");
    // The summary goes to standard error so that standard output holds nothing but lines an editor
    // can jump to.
    fprintf(stderr, "%s: %s (%llu %s); %s%s\n", path.c_str(), loads.c_str(),
            static_cast<unsigned long long>(report.records), report.records == 1 ? "record" : "records",
            report.verdict == LintVerdict::kClean     ? "nothing is passed over"
            : report.verdict == LintVerdict::kIgnored ? "some lines or values are passed over"
                                                      : "the read fails",
            found.c_str());
    // The order of these tests sets which result wins. A failed read hides any findings, and an
    // error counts with or without --errors-only. Past that point a file with only passed-over
    // lines or warnings exits with kExitOk under --errors-only, and with kExitFindings without it.
    if (report.verdict == LintVerdict::kReadFails) return kExitReadFails;
    if (errors > 0) return kExitFindings;
    if (errors_only) return kExitOk;
    return report.verdict == LintVerdict::kIgnored || warnings > 0 ? kExitFindings : kExitOk;
}

}  // namespace

Command lint_command() {
    return {"lint", kLintUsage, rule_option_specs({{"errors-only", 0, false}}), run_lint};
}
