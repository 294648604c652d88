// smartpa-tune release: the one check a tuning repository's CI runs before a tuning file
// ships in place of the release before it.
#include <string>
#include <vector>

#include "captured_log.h"
#include "exit_codes.h"
#include "file_diff.h"
#include "files.h"
#include "keys.h"
#include "messages.h"
#include "param_sig.h"
#include "plugin_log.h"
#include "refusal.h"
#include "release_scope.h"
#include "rules.h"
#include "tune_commands.h"
#include "tune_diff.h"

namespace {

// Passed to usage_error and to release_command. The order of statuses in its last sentence is the
// order of kStatusOrder, so the two have to change together.
const char kReleaseUsage[] =
    "usage: smartpa-tune release OLD NEW [--root-key PUB] [--accept RULE[@MODE]]...\n"
    "                            [--boost-budget DB] [--json] [-o OUT]\n"
    "\n"
    "The check a tuning repository's CI runs before the tuning file NEW ships in place of\n"
    "OLD, the release before it (each with its signature file beside it). NEW passes when:\n"
    "  - it verifies: NEW.sig holds under the root key PUB, or without --root-key under\n"
    "    this build's own root key and product settings; OLD.sig's signatures hold too\n"
    "  - NEW.sig is scoped (smartpa-sign sign --product, --security-version) and binds its\n"
    "    payload by SHA-256; it names OLD's product (unless OLD has no scope: the first\n"
    "    scoped release), its security version is above OLD's (0 without a scope), and its\n"
    "    certificate's key version is not below OLD's\n"
    "  - the plug-in takes every line of NEW: none passed over, no read that fails\n"
    "  - the rules of meaning (smartpa-tune lint --help) find no error in any mode, and\n"
    "    each warning is acknowledged by --accept\n"
    "It prints a report in Markdown that a CI comment shows as it is: each check and its\n"
    "verdict, every finding, the lines passed over, the equaliser's protective bands that\n"
    "changed (a band holding anything but a flat, peak or shelf design), and the diff of\n"
    "every mode as diff OLD NEW finds it. The files judged are the bytes verified.\n"
    "\n"
    "  --root-key PUB        the root public key of the product's plug-in: DER PKCS#1\n"
    "                        RSAPublicKey (smartpa-sign keygen --public), or PEM\n"
    "  --accept RULE[@MODE]  acknowledge the warnings of rule RULE (equaliser-boost, ...)\n"
    "                        in every mode, or in mode MODE only; as often as needed\n"
    "  --boost-budget DB     and every other option of the rules of meaning, as lint\n"
    "                        takes it (smartpa-tune lint --help)\n"
    "  --json                the report as JSON, for machines\n"
    "  -o OUT                write the report to OUT\n"
    "\n"
    "Exit status: 0 NEW may ship; 1 a finding: a line or value passed over, an error of the\n"
    "rules, a warning not acknowledged; 2 bad usage; 3 OLD, NEW or PUB cannot be read; 4\n"
    "OUT (or standard output) cannot be written; 5 NEW or OLD does not verify; 6 NEW's read\n"
    "fails; 12 NEW's scope does not follow OLD's. When several causes hold, the status is\n"
    "the first of 5, 12, 6, 1.\n";

// The statuses of failed checks, the first of them the release's.
constexpr int kStatusOrder[] = {kExitRefused, kExitRelease, kExitReadFails, kExitFindings};

// One row of the report's table. A name may appear in several rows, such as one for each fault of
// the scope. Read status only after passes: some checks fill in the failing status even when they
// pass.
struct Check {
    std::string name;  // "signature", "scope", "read", "errors", "warnings"
    bool passes;
    std::string detail;
    int status;  // when it fails
};

// A warning acknowledged: its rule, in every mode or in one.
struct Acceptance {
    // Kept so that the reports can quote the option word for word.
    std::string text;  // as given
    std::string rule;
    int mode;  // -1 for every mode
    // Set by check_findings when a warning matches. One that stays false is told in the report but
    // does not fail the release.
    bool used = false;
};

// Each --accept, or false after a usage message.
bool acceptances_of(const Options& options, std::vector<Acceptance>* acceptances, int* status) {
    // Takes each text apart and checks it against the rules before a file is read, so a misspelt
    // rule ends in a usage message, not in a warning that seems unacknowledged.
    for (const std::string& text : options.values("accept")) {
        const size_t at = text.find('@');
        // equaliser-boost@3 gives the rule equaliser-boost and, below, mode 3. Without an @, at is
        // npos, substr takes the whole text, and the mode stays -1.
        Acceptance acceptance{text, text.substr(0, at), -1};
        uint8_t mode = 0;
        if (at != std::string::npos) {
            if (!parse_mode(text.substr(at + 1), &mode)) {
                *status = usage_error(kReleaseUsage, "--accept " + text + ": MODE is a mode from 0 to 255");
                return false;
            }
            acceptance.mode = mode;
        }
        // The loop does not stop at a match, because it also gathers the names of all warning
        // rules for the message below.
        const Rule* rule = nullptr;
        std::string warnings;
        for (const Rule& r : rules()) {
            if (r.name == acceptance.rule) rule = &r;
            if (r.severity == Severity::kWarning) warnings += std::string(warnings.empty() ? "" : ", ") + r.name;
        }
        // Two cases end here: a name that no rule has, and a rule that finds errors. Refusing the
        // second keeps --accept from ever excusing an error.
        if (rule == nullptr || rule->severity != Severity::kWarning) {
            *status = usage_error(kReleaseUsage,
                                  "--accept " + text + ": " +
                                      (rule == nullptr ? "no rule is named " + acceptance.rule
                                                       : acceptance.rule + " finds errors, which no release may have") +
                                      "; the rules that warn are " + warnings);
            return false;
        }
        acceptances->push_back(std::move(acceptance));
    }
    return true;
}

// The acceptance that acknowledges a warning, or null.
Acceptance* acceptance_of(std::vector<Acceptance>& acceptances, const Finding& finding) {
    // The first match in the order given wins. With --accept R before --accept R@3, the first
    // takes a finding of R in mode 3 and the second is reported as unused; in the other order, the
    // narrow one takes it.
    for (Acceptance& acceptance : acceptances) {
        if (acceptance.rule == finding.rule && (acceptance.mode < 0 || acceptance.mode == finding.section)) {
            return &acceptance;
        }
    }
    return nullptr;
}

// Names the mode as well as the rule, so that someone who copies it from the report acknowledges
// this warning in its own mode and not in the others.
std::string accept_option(const Finding& finding) {
    return "--accept " + std::string(finding.rule) + "@" + std::to_string(finding.section);
}

// The root key a release is judged under: PUB's, or this build's.
struct RootKey {
    // SigCheckSettings is given a bare pointer into these bytes, so they must not change or go
    // away while the settings are in use. Being empty also tells verify which key is in play.
    Bytes der;  // empty for this build's
    // The path of PUB, or words for the built-in key; used only in messages.
    std::string source;
    std::string sha256;
};

// The check of the tuning file at path: its verified bytes, or else the bytes on disk
// (still judged, so that the report is whole) and why it is refused.
struct Verification {
    // When false, bytes holds what was read from disk and refusal says why the check failed.
    bool verified = false;
    std::string bytes;
    std::string refusal;
};

// Returns a failing status only when the file cannot be read. A signature that does not hold still
// returns kExitOk, with verified false and the cause in refusal, so the caller can finish the
// report.
int verify(const std::string& path, const SigCheckSettings& settings, const RootKey& root, Verification* out) {
    std::string error;
    // Read before the check, so that a refused file still leaves bytes to judge.
    if (!read_tuning_file(path, &out->bytes, &error)) return fail(kExitInput, "%s", error.c_str());
    // The cause of a refusal is worked out from the log, so lines left by an earlier check, such
    // as OLD's before NEW's, have to go first.
    captured_log().clear();
    VerifiedBytes verified;
    const int rc = smartpa_param_sig_check(path.c_str(), &verified, settings);
    // A copy, because the log is emptied on the next line while the explanations below still need
    // these lines.
    const std::vector<LogLine> lines = captured_log();
    captured_log().clear();
    if (rc == 0) {
        out->verified = true;
        // Replaces the bytes read above with those the check itself read, so that what is linted
        // and compared is what was verified, even if the file changed in between.
        out->bytes.assign(reinterpret_cast<const char*>(verified.data.get()), verified.size);
        return kExitOk;
    }
    const std::string sig = path + ".sig";
    // Under a root key of PUB, a signature that fails is the certificate's when the user
    // information does not verify under PUB.
    if (!root.der.empty() && find_plugin_line(lines, PluginLine::kUserInfoSigFail) != nullptr) {
        // Tells two causes of the same log line apart. If the certificate holds under PUB, the
        // header is at fault and signing again is the next step; if not, the certificate itself is
        // damaged or comes from another root key.
        const bool certified = certificate_verifies(sig, root.der.data());
        captured_log().clear();
        out->refusal = certified ? "the header of " + sig +
                                       " changed after it was signed, or was signed with another key than the one "
                                       "its certificate holds; next: " + sign_again_command(path)
                                 : "the user certificate inside " + sig + " does not verify under the root key " +
                                       root.source + ": it was made under another root key, or it is damaged";
        return kExitOk;
    }
    // The other refusals, and each one under the built-in key, are explained from the log lines
    // alone.
    const Refusal refusal = explain_refusal(path, lines);
    captured_log().clear();
    out->refusal = refusal.cause + "; next: " + refusal.next_step;
    return kExitOk;
}

// Used for OLD and NEW alike, so both halves of the JSON scope have the same keys.
nlohmann::json release_json(const SignedRelease& release) {
    return {{"scoped", release.scope.scoped},
            {"product", release.scope.product},
            {"security_version", release.scope.security_version},
            {"key_version", release.scope.key_version},
            {"payload_sha256", release.payload_digest}};
}

// A warning of NEW, and the acceptance that acknowledges it (null for none).
struct Warning {
    // Points into Report::findings, and the field below into Report::acceptances. Neither vector
    // may grow or be reordered once warnings are stored.
    const Finding* finding;
    const Acceptance* acknowledged_by;
};

// Everything the report tells, worked out once for either form.
struct Report {
    // Paths as given on the command line; the signature files are found by adding .sig to them.
    std::string old_file, new_file;
    std::string root_key_sha256;
    std::vector<Check> checks;
    // False when either signature file could not be read for its scope; the two releases below are
    // then not to be reported.
    bool scopes_read = false;
    SignedRelease old_release, new_release;
    std::vector<std::string> passed_over;  // NEW:LINE: message
    std::vector<Finding> findings;         // NEW's
    // Points into findings above. A copy of a Report would still point at the original's elements,
    // which is why it is passed by pointer or reference.
    std::vector<const Finding*> errors;
    std::vector<Warning> warnings;
    // Filled from the options before the checks run; the used marks are set later.
    std::vector<Acceptance> acceptances;
    std::vector<BandChange> bands;
    FileDiff diff;
    int status = kExitOk;  // the first failed check's, in kStatusOrder
};

// Adds one passing row when both files verify. Otherwise each file that fails gets its own row and
// one that verifies gets none, so a failure always names its file.
void check_signatures(const Verification& old_check, const Verification& new_check, const RootKey& root,
                      Report* report) {
    if (new_check.verified && old_check.verified) {
        report->checks.push_back({"signature", true,
                                  report->new_file + " and " + report->old_file + " verify under the root key sha256 " +
                                      root.sha256 + " (" + root.source + ")",
                                  0});
    }
    if (!new_check.verified) {
        report->checks.push_back({"signature", false, report->new_file + ": " + new_check.refusal, kExitRefused});
    }
    if (!old_check.verified) {
        report->checks.push_back({"signature", false, report->old_file + ": " + old_check.refusal, kExitRefused});
    }
}

// Compares what the two signature files say of product and versions. It also runs when a signature
// was refused, so that one report tells both causes.
void check_scopes(Report* report) {
    std::string error;
    // The && stops at the first file that cannot be read, so error speaks of that one.
    report->scopes_read = read_signed_release(report->old_file + ".sig", &report->old_release, &error) &&
                          read_signed_release(report->new_file + ".sig", &report->new_release, &error);
    if (!report->scopes_read) {
        // A scope that cannot be read counts as a failed check, not as a file without a scope.
        report->checks.push_back({"scope", false, "cannot tell: " + error, kExitRelease});
        return;
    }
    const std::vector<std::string> faults =
        release_scope_faults(report->old_release, report->old_file, report->new_release, report->new_file);
    // One row for each fault, so that several can be put right in one go.
    for (const std::string& fault : faults) report->checks.push_back({"scope", false, fault, kExitRelease});
    if (faults.empty()) {
        report->checks.push_back({"scope", true,
                                  report->new_file + ": " + release_text(report->new_release) + "; " +
                                      report->old_file + ": " + release_text(report->old_release),
                                  0});
    }
}

// Copies the lint messages into passed_over, which both reports list in full, and sums them up in
// a single row.
void check_read(const TuningRead& read, Report* report) {
    for (const LintMessage& message : read.lint.messages) {
        report->passed_over.push_back(format_text("%s:%llu: %s", report->new_file.c_str(),
                                                  static_cast<unsigned long long>(message.line), message.text.c_str()));
    }
    // Only kClean passes. kIgnored gives the status for findings, and the row counts the messages
    // copied above, such as "2 lines the plug-in passes over (below)"; kReadFails has a status of
    // its own, which ranks higher.
    const LintVerdict verdict = read.lint.verdict;
    report->checks.push_back(
        {"read", verdict == LintVerdict::kClean,
         verdict == LintVerdict::kClean     ? "the plug-in takes every line of " + report->new_file
         : verdict == LintVerdict::kIgnored ? count_of(report->passed_over.size(), "line", "lines") +
                                                  " the plug-in passes over (below)"
                                            : "the read fails: the plug-in keeps only the sections before the fault "
                                              "(below)",
         verdict == LintVerdict::kReadFails ? kExitReadFails : kExitFindings});
}

// Runs the rules on NEW and sorts what they find into errors and warnings, matching each warning
// to an --accept. It adds two rows in every case, one for errors and one for warnings.
void check_findings(const TuningRead& read, const RuleOptions& rule_options, Report* report) {
    // The vector has to be complete before the loop, because errors and warnings keep the
    // addresses of its elements.
    report->findings = check_tuning_read(read, rule_options);
    size_t unacknowledged = 0;
    for (const Finding& finding : report->findings) {
        // Errors leave the loop before the acceptances are looked at, so none can be acknowledged.
        if (finding.severity == Severity::kError) {
            report->errors.push_back(&finding);
            continue;
        }
        Acceptance* acceptance = acceptance_of(report->acceptances, finding);
        // One acceptance may cover several warnings, such as the same rule in several modes; the
        // mark only says that it covered at least one.
        if (acceptance != nullptr) acceptance->used = true;
        report->warnings.push_back({&finding, acceptance});
        // The comparison adds 1 for a warning without an acceptance and 0 otherwise.
        unacknowledged += acceptance == nullptr;
    }
    const size_t errors = report->errors.size(), warnings = report->warnings.size();
    report->checks.push_back({"errors", errors == 0,
                              errors == 0 ? "the rules of meaning find none"
                                          : count_of(errors, "error", "errors") + " of the rules of meaning (below)",
                              kExitFindings});
    // With three warnings of which one is accepted, the row reads "2 warnings of 3 not
    // acknowledged (below)". No warnings at all and all acknowledged both pass, with different
    // words.
    report->checks.push_back(
        {"warnings", unacknowledged == 0,
         warnings == 0         ? "the rules of meaning find none"
         : unacknowledged == 0 ? count_of(warnings, "warning", "warnings") + ", each acknowledged"
                               : count_of(unacknowledged, "warning", "warnings") + " of " + std::to_string(warnings) +
                                     " not acknowledged (below)",
         kExitFindings});
}

// Gives the same facts as the Markdown form in fixed keys; empty lists stay in as empty arrays, so
// a reader need not test for a missing key.
std::string json_report(const Report& report) {
    nlohmann::json checks = nlohmann::json::array(), findings = nlohmann::json::array(),
                   bands = nlohmann::json::array(), unused = nlohmann::json::array();
    for (const Check& check : report.checks) {
        checks.push_back({{"check", check.name}, {"passes", check.passes}, {"detail", check.detail}});
    }
    for (const Finding* error : report.errors) {
        // Errors come before warnings in the one findings array and have no "acknowledged" key,
        // since an error cannot be acknowledged.
        findings.push_back({{"rule", error->rule}, {"severity", "error"}, {"mode", error->section},
                            {"line", finding_line(report.new_file, *error)}});
    }
    for (const Warning& warning : report.warnings) {
        findings.push_back({{"rule", warning.finding->rule},
                            {"severity", "warning"},
                            {"mode", warning.finding->section},
                            {"line", finding_line(report.new_file, *warning.finding)},
                            {"acknowledged", warning.acknowledged_by != nullptr}});
    }
    for (const BandChange& band : report.bands) {
        bands.push_back({{"mode", band.mode}, {"band", band.band}, {"old", band.old_section}, {"new", band.new_section}});
    }
    for (const Acceptance& acceptance : report.acceptances) {
        if (!acceptance.used) unused.push_back(acceptance.text);
    }
    // Null when the scopes could not be read, so that default values do not pass for a real
    // product and version.
    const nlohmann::json scope = report.scopes_read ? nlohmann::json{{"old", release_json(report.old_release)},
                                                                     {"new", release_json(report.new_release)}}
                                                    : nlohmann::json();
    const nlohmann::json json = {
        {"old", report.old_file},
        {"new", report.new_file},
        {"passes", report.status == kExitOk},
        {"status", report.status},
        {"root_key_sha256", report.root_key_sha256},
        {"checks", checks},
        {"scope", scope},
        {"passed_over", report.passed_over},
        {"findings", findings},
        {"unused_accepts", unused},
        {"protective_bands", bands},
        {"diff", file_diff_json(report.diff, report.old_file, report.new_file)},
    };
    return json.dump(2) + "\n";
}

// Sections for errors, warnings and lines passed over appear only when they have something to
// list; the protective bands and the differences always have a heading.
std::string markdown_report(const Report& report) {
    const std::string old_code = markdown_code(report.old_file), new_code = markdown_code(report.new_file);
    std::string text = "## Release check: " + new_code + " after " + old_code + ": " +
                       (report.status == kExitOk ? "passes" : "fails") + "\n\n| check | verdict | detail |\n|---|---|---|\n";
    for (const Check& check : report.checks) {
        // The detail may hold paths and messages, so it goes through markdown_text before it is
        // set in a table cell.
        text += "| " + check.name + " | " + (check.passes ? "passes" : "**fails**") + " | " +
                markdown_text(check.detail) + " |\n";
    }
    if (!report.errors.empty()) {
        text += "\n### Errors\n\n";
        for (const Finding* error : report.errors) text += "- " + markdown_code(finding_line(report.new_file, *error)) + "\n";
    }
    if (!report.warnings.empty()) {
        text += "\n### Warnings\n\n";
        for (const Warning& warning : report.warnings) {
            // An unacknowledged warning shows the exact option that would acknowledge it, while an
            // acknowledged one quotes the option as the user typed it.
            text += (warning.acknowledged_by != nullptr
                         ? "- acknowledged by " + markdown_code("--accept " + warning.acknowledged_by->text)
                         : "- **not acknowledged** (" + markdown_code(accept_option(*warning.finding)) +
                               " acknowledges it)") +
                    ": " + markdown_code(finding_line(report.new_file, *warning.finding)) + "\n";
        }
    }
    for (const Acceptance& acceptance : report.acceptances) {
        // Points out an acceptance left over from a warning that is gone, or one covered by an
        // earlier --accept.
        if (!acceptance.used) text += "\nNote: " + markdown_code("--accept " + acceptance.text) + " acknowledges no warning.\n";
    }
    if (!report.passed_over.empty()) {
        text += "\n### What the plug-in passes over\n\n";
        for (const std::string& line : report.passed_over) text += "- " + markdown_code(line) + "\n";
    }
    text += "\n### Protective bands that changed\n\n";
    // Says so in words when nothing changed, so that silence is not taken for a check that did not
    // run.
    if (report.bands.empty()) text += "None of the equaliser's protective bands changed.\n";
    if (!report.bands.empty()) {
        text += "| mode | band | " + old_code + " | " + new_code + " |\n|---|---|---|---|\n";
        for (const BandChange& band : report.bands) {
            text += "| " + std::to_string(band.mode) + " | " + std::to_string(band.band) + " | " +
                    markdown_code(band.old_section) + " | " + markdown_code(band.new_section) + " |\n";
        }
    }
    return text + "\n### Differences\n\n" + file_diff_markdown(report.diff, report.old_file, report.new_file);
}

// Parses the options, verifies both files, runs each check into one Report, and only then picks
// the status and writes the report. Usage faults and unreadable inputs end the run early without a
// report; failed checks do not, so that one run shows every cause.
int run_release(const Options& options) {
    if (options.operands.size() != 2) return usage_error(kReleaseUsage, "release takes OLD NEW");
    RuleOptions rule_options;
    int status = kExitOk;
    if (!rule_options_of(options, kReleaseUsage, &rule_options, &status)) return status;
    Report report;
    if (!acceptances_of(options, &report.acceptances, &status)) return status;
    report.old_file = options.operands[0];
    report.new_file = options.operands[1];
    // References into report, so the paths in the report and those worked with here cannot drift
    // apart.
    const std::string &old_file = report.old_file, &new_file = report.new_file;
    // The signature files are listed too, since they are read as inputs just like the tunings.
    std::vector<InputFile> inputs = {
        {"OLD", old_file}, {"OLD.sig", old_file + ".sig"}, {"NEW", new_file}, {"NEW.sig", new_file + ".sig"}};
    for (InputFile& input : option_inputs(options, {"root-key"})) inputs.push_back(std::move(input));
    if (const int status = declare_inputs(options, inputs)) return status;

    // NEW loads where the product's plug-in loads it: under PUB (whose build's settings
    // this tool cannot know), or under this build's key and settings. OLD was released
    // before any floor it is now below, so only its signatures are checked.
    RootKey root;
    SigCheckSettings new_settings = smartpa_build_check_settings();
    if (const std::string* key_path = options.value("root-key")) {
        std::string error;
        if (!read_public_key_der(*key_path, &root.der, &error)) return fail(kExitInput, "%s", error.c_str());
        root.source = *key_path;
        root.sha256 = root_key_sha256(root.der.data());
        // Takes PUB as the key and default scope settings in place of this build's, but keeps this
        // build's demand for a payload digest. The pointer stays good because root is not changed
        // after this.
        new_settings = {root.der.data(), new_settings.require_payload_digest, ScopeSettings{}};
    } else {
        root.source = "built into this build";
        root.sha256 = built_in_root_key_sha256();
    }
    report.root_key_sha256 = root.sha256;
    // Copied after the key is chosen, so that OLD is checked under the same root as NEW; only the
    // scope settings are then reset.
    SigCheckSettings old_settings = new_settings;
    old_settings.scope = ScopeSettings{};
    Verification old_check, new_check;
    // A nonzero status here means a file that could not be read. A refused signature comes back as
    // kExitOk and is judged by check_signatures.
    if (const int status = verify(old_file, old_settings, root, &old_check)) return status;
    if (const int status = verify(new_file, new_settings, root, &new_check)) return status;

    check_signatures(old_check, new_check, root, &report);
    check_scopes(&report);
    // Only NEW's messages reach the report, so only NEW is read with suggestions. OLD's read
    // serves the comparison of bands and the diff.
    const TuningRead new_read = read_tuning_text(new_check.bytes, LintDetail::kSuggestions);
    const TuningRead old_read = read_tuning_text(old_check.bytes, LintDetail::kNone);
    check_read(new_read, &report);
    check_findings(new_read, rule_options, &report);
    // The outer loop follows the rank of the statuses, not the order of the rows, and the first
    // hit sticks because report.status is then no longer kExitOk. With an unacknowledged warning
    // and a scope fault, the result is kExitRelease. A failing status missing from kStatusOrder
    // would leave the release passing, so a new one has to be added there.
    for (const int order : kStatusOrder) {
        for (const Check& check : report.checks) {
            if (report.status == kExitOk && !check.passes && check.status == order) report.status = order;
        }
    }
    report.bands = protective_band_changes(old_read, new_read);
    report.diff = diff_tuning_reads(old_read, new_read);

    // Built only now, because both forms print the status chosen above.
    const std::string text = options.has("json") ? json_report(report) : markdown_report(report);
    // A report that cannot be written returns the status of that failure, ahead of what the checks
    // found.
    if (const int status = write_output(options.value("output"), text)) return status;
    if (report.status != kExitOk) {
        // Counts rows, not kinds of check: two scope faults count as two.
        size_t failed = 0;
        for (const Check& check : report.checks) failed += !check.passes;
        print_error("%s may not ship after %s: %s (the report says which)", new_file.c_str(), old_file.c_str(),
                    count_of(failed, "check fails", "checks fail").c_str());
    }
    return report.status;
}

}  // namespace

Command release_command() {
    // rule_option_specs takes the command's own options, which run_release reads here, while
    // rule_options_of reads those of the rules. The extra true on accept goes with its being read
    // through values(), as it may be given several times.
    return {"release", kReleaseUsage,
            rule_option_specs({{"root-key", 0, true}, {"accept", 0, true, true}, kJsonOption, kOutputOption}),
            run_release};
}
