// What a signature file says of the release it signs (its scope and its payload binding),
// and whether a release follows the one before it: the same product, a higher security
// version, a key version not lower. smartpa-tune release judges a tuning file by it before
// it ships.
#pragma once

#include <string>
#include <vector>

#include "param_sig.h"

struct SignedRelease {
    SigScope scope;               // scope.security_version 0 and no product without a scope
    bool payload_digest = false;  // the header binds the payload by SHA-256
};

// The release the signature file at sig_path says it signs, from its fixed part. False,
// with error ("cannot read P: reason", "P is N bytes long, shorter than ..."), when it
// cannot be read. It checks no signature: give a file whose check has passed.
bool read_signed_release(const std::string& sig_path, SignedRelease* release, std::string* error);

// "product alpha, security version 3, key version 1" ("no scope, key version 0"; "product
// (none)" for a scope without one).
std::string release_text(const SignedRelease& release);

// The options of smartpa-sign sign that write scope: "--product alpha --security-version 3"
// (no --product for a scope without one), "" without a scope.
std::string scope_options(const SigScope& scope);

// The command that signs the tuning file at path again (sign_command, messages.h) with the
// scope its signature file holds now, so that following it keeps the release as it was.
std::string sign_again_command(const std::string& path);
// The same of the release read from that signature file already; null when it cannot be read.
std::string sign_again_command(const std::string& path, const SignedRelease* release);

// Why next (the tuning file next_name) cannot follow previous (previous_name) as its
// release, each as one sentence with what to do: next has no scope, or a scope without the
// payload digest; it names another product than a scoped previous; its security version is
// not above previous's (0 without a scope); its certificate's key version is below
// previous's. Empty when it follows.
std::vector<std::string> release_scope_faults(const SignedRelease& previous, const std::string& previous_name,
                                              const SignedRelease& next, const std::string& next_name);
