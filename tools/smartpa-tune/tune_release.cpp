// smartpa-tune release: the one check a tuning repository's CI runs before a tuning file
// ships in place of the release before it.
#include <cstring>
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
#include "tune_json.h"

namespace {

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
    "  --boost-budget DB     as lint takes it\n"
    "  --json                the report as JSON, for machines\n"
    "  -o OUT                write the report to OUT\n"
    "\n"
    "Exit status: 0 NEW may ship; 1 a finding: a line or value passed over, an error of the\n"
    "rules, a warning not acknowledged; 2 bad usage; 3 OLD, NEW or PUB cannot be read; 4\n"
    "OUT (or standard output) cannot be written; 5 NEW or OLD does not verify; 6 NEW's read\n"
    "fails; 9 NEW's scope does not follow OLD's. When several causes hold, the status is\n"
    "the first of 5, 9, 6, 1.\n";

// The statuses of failed checks, the first of them the release's.
constexpr int kStatusOrder[] = {kExitRefused, kExitRelease, kExitReadFails, kExitFindings};

struct Check {
    std::string name;  // "signature", "scope", "read", "errors", "warnings"
    bool passes;
    std::string detail;
    int status;  // when it fails
};

// A warning acknowledged: its rule, in every mode or in one.
struct Acceptance {
    std::string text;  // as given
    std::string rule;
    int mode;  // -1 for every mode
    bool used = false;
};

// Each --accept, or false after a usage message.
bool acceptances_of(const Options& options, std::vector<Acceptance>* acceptances, int* status) {
    for (const std::string& text : options.values("accept")) {
        const size_t at = text.find('@');
        Acceptance acceptance{text, text.substr(0, at), -1};
        uint8_t mode = 0;
        if (at != std::string::npos) {
            if (!parse_mode(text.substr(at + 1), &mode)) {
                *status = usage_error(kReleaseUsage, "--accept " + text + ": MODE is a mode from 0 to 255");
                return false;
            }
            acceptance.mode = mode;
        }
        const Rule* rule = nullptr;
        std::string warnings;
        for (const Rule& r : rules()) {
            if (r.name == acceptance.rule) rule = &r;
            if (r.severity == Severity::kWarning) warnings += std::string(warnings.empty() ? "" : ", ") + r.name;
        }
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
    for (Acceptance& acceptance : acceptances) {
        if (acceptance.rule == finding.rule && (acceptance.mode < 0 || acceptance.mode == finding.section)) {
            return &acceptance;
        }
    }
    return nullptr;
}

std::string accept_option(const Finding& finding) {
    return "--accept " + std::string(finding.rule) + "@" + std::to_string(finding.section);
}

// The root key a release is judged under: PUB's, or this build's.
struct RootKey {
    Bytes der;  // empty for this build's
    std::string source;
    std::string sha256;
};

// The check of the tuning file at path: its verified bytes, or else the bytes on disk
// (still judged, so that the report is whole) and why it is refused.
struct Verification {
    bool verified = false;
    std::string bytes;
    std::string refusal;
};

int verify(const std::string& path, const SigCheckSettings& settings, const RootKey& root, Verification* out) {
    std::string error;
    if (!read_tuning_file(path, &out->bytes, &error)) return fail(kExitInput, "%s", error.c_str());
    captured_log().clear();
    VerifiedBytes verified;
    const int rc = smartpa_param_sig_check(path.c_str(), &verified, settings);
    const std::vector<LogLine> lines = captured_log();
    captured_log().clear();
    if (rc == 0) {
        out->verified = true;
        out->bytes.assign(reinterpret_cast<const char*>(verified.data.get()), verified.size);
        return kExitOk;
    }
    const std::string sig = path + ".sig";
    std::string fixed;
    // Under a root key of PUB, a signature that fails is the certificate's when the user
    // information does not verify under PUB; explain_refusal knows only this build's key.
    if (!root.der.empty() && find_plugin_line(lines, PluginLine::kUserInfoSigFail) != nullptr &&
        read_file_start(sig, SIG_FIXED_SIZE, &fixed, &error) && fixed.size() == SIG_FIXED_SIZE) {
        const auto* s = reinterpret_cast<const unsigned char*>(fixed.data());
        const bool certified = smartpa_param_sig_output(s + SIG_USER_INFO_OFFSET, SIG_USER_INFO_SIZE, root.der.data(),
                                                        SIG_KEY_SIZE, s + SIG_USER_INFO_SIGNATURE_OFFSET,
                                                        SIG_SIGNATURE_SIZE) == 0;
        captured_log().clear();
        out->refusal = certified ? "the header of " + sig +
                                       " changed after it was signed, or was signed with another key than the one "
                                       "its certificate holds; next: " + sign_again_command(path)
                                 : "the user certificate inside " + sig + " does not verify under the root key " +
                                       root.source + ": it was made under another root key, or it is damaged";
        return kExitOk;
    }
    const Refusal refusal = explain_refusal(path, lines);
    captured_log().clear();
    out->refusal = refusal.cause + "; next: " + refusal.next_step;
    return kExitOk;
}

nlohmann::json release_json(const SignedRelease& release) {
    return {{"scoped", release.scope.scoped},
            {"product", release.scope.product},
            {"security_version", release.scope.security_version},
            {"key_version", release.scope.key_version},
            {"payload_sha256", release.payload_digest}};
}

int run_release(const Options& options) {
    if (options.operands.size() != 2) return usage_error(kReleaseUsage, "release takes OLD NEW");
    RuleOptions rule_options;
    int status = kExitOk;
    if (!rule_options_of(options, kReleaseUsage, &rule_options, &status)) return status;
    std::vector<Acceptance> acceptances;
    if (!acceptances_of(options, &acceptances, &status)) return status;
    const std::string &old_file = options.operands[0], &new_file = options.operands[1];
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
        Pkey key = read_public_key(*key_path, &error);
        if (!key || !public_key_der(key.get(), *key_path, &root.der, &error)) return fail(kExitInput, "%s", error.c_str());
        root.source = *key_path;
        root.sha256 = root_key_sha256(root.der.data());
        new_settings = {root.der.data(), new_settings.require_payload_digest, ScopeSettings{}};
    } else {
        root.source = "built into this build";
        root.sha256 = built_in_root_key_sha256();
    }
    SigCheckSettings old_settings = new_settings;
    old_settings.scope = ScopeSettings{};
    Verification old_check, new_check;
    if (const int status = verify(old_file, old_settings, root, &old_check)) return status;
    if (const int status = verify(new_file, new_settings, root, &new_check)) return status;

    std::vector<Check> checks;
    const std::string key_text = "the root key sha256 " + root.sha256 + " (" + root.source + ")";
    if (new_check.verified && old_check.verified) {
        checks.push_back({"signature", true, new_file + " and " + old_file + " verify under " + key_text, 0});
    }
    if (!new_check.verified) checks.push_back({"signature", false, new_file + ": " + new_check.refusal, kExitRefused});
    if (!old_check.verified) checks.push_back({"signature", false, old_file + ": " + old_check.refusal, kExitRefused});

    SignedRelease old_release, new_release;
    std::string error;
    const bool scopes_read = read_signed_release(old_file + ".sig", &old_release, &error) &&
                             read_signed_release(new_file + ".sig", &new_release, &error);
    if (!scopes_read) {
        checks.push_back({"scope", false, "cannot tell: " + error, kExitRelease});
    } else {
        const std::vector<std::string> faults = release_scope_faults(old_release, old_file, new_release, new_file);
        for (const std::string& fault : faults) checks.push_back({"scope", false, fault, kExitRelease});
        if (faults.empty()) {
            checks.push_back({"scope", true,
                              new_file + ": " + release_text(new_release) + "; " + old_file + ": " +
                                  release_text(old_release),
                              0});
        }
    }

    const TuningRead new_read = read_tuning_text(new_check.bytes, LintDetail::kSuggestions);
    const TuningRead old_read = read_tuning_text(old_check.bytes, LintDetail::kNone);
    std::vector<std::string> passed_over;
    for (const LintMessage& message : new_read.lint.messages) {
        passed_over.push_back(format_text("%s:%llu: %s", new_file.c_str(),
                                          static_cast<unsigned long long>(message.line), message.text.c_str()));
    }
    const LintVerdict verdict = new_read.lint.verdict;
    checks.push_back({"read", verdict == LintVerdict::kClean,
                      verdict == LintVerdict::kClean     ? "the plug-in takes every line of " + new_file
                      : verdict == LintVerdict::kIgnored ? count_of(passed_over.size(), "line", "lines") +
                                                               " the plug-in passes over (below)"
                                                         : "the read fails: the plug-in keeps only the sections "
                                                           "before the fault (below)",
                      verdict == LintVerdict::kReadFails ? kExitReadFails : kExitFindings});

    const std::vector<Finding> findings = check_tuning_read(new_read, rule_options);
    std::vector<const Finding*> errors, warnings;
    std::vector<const Acceptance*> acknowledged_by;
    size_t unacknowledged = 0;
    for (const Finding& finding : findings) {
        if (finding.severity == Severity::kError) {
            errors.push_back(&finding);
            continue;
        }
        warnings.push_back(&finding);
        Acceptance* acceptance = acceptance_of(acceptances, finding);
        if (acceptance != nullptr) acceptance->used = true;
        acknowledged_by.push_back(acceptance);
        unacknowledged += acceptance == nullptr;
    }
    checks.push_back({"errors", errors.empty(),
                      errors.empty() ? "the rules of meaning find none"
                                     : count_of(errors.size(), "error", "errors") + " of the rules of meaning (below)",
                      kExitFindings});
    checks.push_back({"warnings", unacknowledged == 0,
                      warnings.empty()       ? "the rules of meaning find none"
                      : unacknowledged == 0 ? count_of(warnings.size(), "warning", "warnings") + ", each acknowledged"
                                            : count_of(unacknowledged, "warning", "warnings") + " of " +
                                                  std::to_string(warnings.size()) + " not acknowledged (below)",
                      kExitFindings});

    int release_status = kExitOk;
    for (const int order : kStatusOrder) {
        for (const Check& check : checks) {
            if (release_status == kExitOk && !check.passes && check.status == order) release_status = order;
        }
    }
    const std::vector<BandChange> bands = protective_band_changes(old_read, new_read);
    const FileDiff diff = diff_tuning_reads(old_read, new_read);
    const bool passes = release_status == kExitOk;

    std::string report;
    if (options.has("json")) {
        nlohmann::json json_checks = nlohmann::json::array(), json_findings = nlohmann::json::array(),
                       json_bands = nlohmann::json::array(), json_unused = nlohmann::json::array();
        for (const Check& check : checks) {
            json_checks.push_back({{"check", check.name}, {"passes", check.passes}, {"detail", check.detail}});
        }
        for (const Finding* error : errors) {
            json_findings.push_back({{"rule", error->rule}, {"severity", "error"}, {"mode", error->section},
                                     {"line", finding_line(new_file, *error)}});
        }
        for (size_t k = 0; k < warnings.size(); ++k) {
            json_findings.push_back({{"rule", warnings[k]->rule},
                                     {"severity", "warning"},
                                     {"mode", warnings[k]->section},
                                     {"line", finding_line(new_file, *warnings[k])},
                                     {"acknowledged", acknowledged_by[k] != nullptr}});
        }
        for (const BandChange& band : bands) {
            json_bands.push_back(
                {{"mode", band.mode}, {"band", band.band}, {"old", band.old_section}, {"new", band.new_section}});
        }
        for (const Acceptance& acceptance : acceptances) {
            if (!acceptance.used) json_unused.push_back(acceptance.text);
        }
        const nlohmann::json json = {
            {"old", old_file},
            {"new", new_file},
            {"passes", passes},
            {"status", release_status},
            {"root_key_sha256", root.sha256},
            {"checks", json_checks},
            {"scope", scopes_read ? nlohmann::json{{"old", release_json(old_release)}, {"new", release_json(new_release)}}
                                  : nlohmann::json()},
            {"passed_over", passed_over},
            {"findings", json_findings},
            {"unused_accepts", json_unused},
            {"protective_bands", json_bands},
            {"diff", file_diff_json(diff, old_file, new_file)},
        };
        report = json.dump(2) + "\n";
    } else {
        const std::string old_code = markdown_code(old_file), new_code = markdown_code(new_file);
        report = "## Release check: " + new_code + " after " + old_code + ": " + (passes ? "passes" : "fails") +
                 "\n\n| check | verdict | detail |\n|---|---|---|\n";
        for (const Check& check : checks) {
            report += "| " + check.name + " | " + (check.passes ? "passes" : "**fails**") + " | " + markdown_text(check.detail) +
                      " |\n";
        }
        if (!errors.empty()) {
            report += "\n### Errors\n\n";
            for (const Finding* error : errors) report += "- " + markdown_code(finding_line(new_file, *error)) + "\n";
        }
        if (!warnings.empty()) {
            report += "\n### Warnings\n\n";
            for (size_t k = 0; k < warnings.size(); ++k) {
                report += (acknowledged_by[k] != nullptr
                               ? "- acknowledged by " + markdown_code("--accept " + acknowledged_by[k]->text)
                               : "- **not acknowledged** (" + markdown_code(accept_option(*warnings[k])) +
                                     " acknowledges it)") +
                          ": " + markdown_code(finding_line(new_file, *warnings[k])) + "\n";
            }
        }
        for (const Acceptance& acceptance : acceptances) {
            if (!acceptance.used) {
                report += "\nNote: " + markdown_code("--accept " + acceptance.text) + " acknowledges no warning.\n";
            }
        }
        if (!passed_over.empty()) {
            report += "\n### What the plug-in passes over\n\n";
            for (const std::string& line : passed_over) report += "- " + markdown_code(line) + "\n";
        }
        report += "\n### Protective bands that changed\n\n";
        if (bands.empty()) report += "None of the equaliser's protective bands changed.\n";
        if (!bands.empty()) {
            report += "| mode | band | " + old_code + " | " + new_code + " |\n|---|---|---|---|\n";
            for (const BandChange& band : bands) {
                report += "| " + std::to_string(band.mode) + " | " + std::to_string(band.band) + " | " +
                          markdown_code(band.old_section) + " | " + markdown_code(band.new_section) + " |\n";
            }
        }
        report += "\n### Differences\n\n" + file_diff_markdown(diff, old_file, new_file);
    }
    if (const int status = write_output(options.value("output"), report)) return status;
    if (!passes) {
        size_t failed = 0;
        for (const Check& check : checks) failed += !check.passes;
        print_error("%s may not ship after %s: %s (the report says which)", new_file.c_str(), old_file.c_str(),
                    count_of(failed, "check fails", "checks fail").c_str());
    }
    return release_status;
}

}  // namespace

Command release_command() {
    std::vector<OptionSpec> specs = {{"root-key", 0, true}, {"accept", 0, true, true}, kJsonOption, kOutputOption};
    for (const OptionSpec& spec : rule_option_specs()) specs.push_back(spec);
    return {"release", kReleaseUsage, specs, run_release};
}
