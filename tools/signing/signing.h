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

constexpr uint32_t kDefaultHeaderVersion = 1;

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
    bool allow_findings = false;  // sign even when the release gate finds a fault
    // Called with PARAM's bytes as read, before they are judged and signed: false, with
    // the reason, refuses them (for a caller that must sign the bytes it showed).
    std::function<bool(std::string_view bytes, std::string* why)> accept;
};

struct SignOutcome {
    int status = 0;  // an ExitCode: kExitOk, kExitFindings, kExitInput or kExitOutput
    std::string out_path;               // the signature file written or meant
    std::vector<std::string> faults;    // what the release gate found, "PATH:LINE: message", when signed too
    std::string error;                  // unless kExitOk: why nothing was written
    std::string written;                // kExitOk: "wrote OUT (N bytes) for PARAM"
};

// Signs request.param_path as the README's smartpa-sign sign says: PARAM is refused when it
// cannot be read or is a signature file (kExitInput); the keys, certificate and extra areas
// are read (kExitInput when one cannot be read or does not fit); PARAM's bytes, read once,
// are judged by the release gate (release_faults), and a fault refuses them (kExitFindings)
// unless allow_findings; the signature file is then written by the tools' safe write
// (kExitOutput when it cannot be). Whatever refuses leaves any previous signature file as it
// was. The outputs must have been declared against the inputs (declare_files) by the caller.
SignOutcome sign_tuning_file(const SignRequest& request);

// The scope in the fixed part of the signature file at path; unscoped when it has none or
// cannot be read.
SigScope signature_scope(const std::string& path);
