// Signing a tuning file: what smartpa-sign sign does, for it and for the studio's Sign,
// so that both sign the same way and pass the same release gate. Nothing here prints:
// the caller tells the outcome.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "param_sig.h"
#include "rules.h"

constexpr uint32_t kDefaultHeaderVersion = 1;

// A user certificate, as smartpa-sign cert writes it: the user information (its label,
// then the user key) and the root key's signature of it.
constexpr size_t kCertLabelSize = SIG_USER_KEY_OFFSET - SIG_USER_INFO_OFFSET;
constexpr size_t kCertSize = SIG_USER_INFO_SIZE + SIG_SIGNATURE_SIZE;

struct SignRequest {
    std::string param_path;
    std::string user_key_path;  // the user private key (PEM), read here and wiped after use
    std::string cert_path;      // its certificate, made by smartpa-sign cert
    std::string out_path;       // "" for PARAM.sig
    std::string extra_a_path;   // "" for none
    std::string extra_b_path;
    uint32_t header_version = kDefaultHeaderVersion;  // 0 to SIG_MAX_HEADER_VERSION
    // Either given writes the scope, both fields (no product, or version 0, for the other).
    std::optional<std::string> product;  // a name smartpa_is_product_name takes
    std::optional<uint32_t> security_version;
    bool allow_findings = false;  // sign even when the release gate finds a fault, or the plug-in would refuse it
    bool allow_downgrade = false;  // write a lower security version than the signature file it replaces holds
    RuleOptions rule_options;      // the speakers and budgets the rules judge with
    // The root public key (SIG_KEY_SIZE bytes) that must vouch for the certificate, as
    // --root-key gives it; null for this build's, which is held to it unless it is the
    // development key (a certificate of a product's key is signed with a tool of any build).
    const unsigned char* root_key = nullptr;
    std::string root_key_name;  // how root_key was given, for messages ("--root-key PUB")
    // The scope rules of the plug-in the file is for: this build's (a test gives a product's).
    ScopeSettings scope_rules = smartpa_build_scope_settings();
    // Called with PARAM's bytes as read, before they are judged and signed: false, with
    // the reason, refuses them (for a caller that must sign the bytes it showed).
    std::function<bool(std::string_view bytes, std::string* why)> accept;
};

struct SignOutcome {
    int status = 0;  // an ExitCode: kExitOk, kExitFindings, kExitInput, kExitOutput or kExitRelease
    std::string out_path;               // the signature file written or meant
    std::vector<std::string> faults;    // what the release gate found, "PATH:LINE: message", when signed too
    // What the gate tells whether or not it refuses: each warning finding ("PATH:LINE:
    // warning: ..."), and "warning: ..." or "note: ..." of the release (a downgrade allowed,
    // the highest security version, an earlier signature file it cannot read, a certificate
    // it cannot hold to a root key, what the plug-in would refuse where that is allowed).
    std::vector<std::string> notes;
    std::string error;                  // unless kExitOk: why nothing was written
    std::string written;                // kExitOk: "wrote OUT (N bytes) for PARAM"
    // kExitOk: "root key sha256 HEX (NAME)", the root key that vouches for the certificate,
    // which the plug-in must embed; "" when none known to the tool does.
    std::string root_key;
};

// Signs request.param_path as the README's smartpa-sign sign says: PARAM is refused when it
// cannot be read or is a signature file (kExitInput); the keys, certificate and extra areas
// are read (kExitInput when one cannot be read or does not fit, or the certificate holds
// another key or does not verify under a root key it is held to); PARAM's bytes, read once,
// are judged by the release gate (release_faults, its warnings in notes), and a fault
// refuses them (kExitFindings) unless allow_findings; a security version below that of the
// signature file replaced refuses it unless allow_downgrade, and a signature file that
// scope_rules refuse, with the plug-in's line, unless allow_findings (kExitRelease); the
// signature file is then written by the tools' safe write (kExitOutput when it cannot be).
// Whatever refuses leaves any previous signature file as it was. The outputs must have been
// declared against the inputs (declare_files) by the caller.
SignOutcome sign_tuning_file(const SignRequest& request);

// The scope in the fixed part of the signature file at path; unscoped when it has none or
// cannot be read.
SigScope signature_scope(const std::string& path);
