#include "refusal.h"

#include <openssl/sha.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files.h"
#include "hex.h"
#include "messages.h"
#include "param_sig.h"
#include "plugin_log.h"
#include "release_scope.h"

namespace {

// The key the module of this build embeds, from the same build setting.
const unsigned char kBuiltInRootKey[] = {
#include "root_public_key.inc"
};
static_assert(sizeof(kBuiltInRootKey) == SIG_KEY_SIZE, "the root key is a 1024-bit RSAPublicKey");

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

bool ends_with(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string sign_again(const std::string& path) { return "sign it again: " + sign_again_command(path); }

// The scope of path's signature file with the security version given: the release signed
// again at that version, for the same product.
SigScope present_scope_at(const std::string& path, const std::string& version) {
    SignedRelease release;
    std::string error;
    if (!read_signed_release(path + ".sig", &release, &error)) release = SignedRelease{};
    release.scope.scoped = true;
    release.scope.security_version = static_cast<uint32_t>(strtoul(version.c_str(), nullptr, 10));
    return release.scope;
}

// The scope that this build's plug-in takes, at its floor: what a file signed for it needs
// ("" when the build names no product and no floor).
std::string build_scope_options() {
    const ScopeSettings& settings = smartpa_build_scope_settings();
    if (settings.product[0] == '\0' && settings.min_security_version == 0 && settings.min_key_version == 0) return "";
    SigScope scope;
    scope.scoped = true;
    scope.security_version = settings.min_security_version;
    snprintf(scope.product, sizeof(scope.product), "%s", settings.product);
    return scope_options(scope);
}

// True when the user information of the signature file verifies under the built-in root
// key: the certificate is good, so a failed signature is the header's.
bool certificate_is_built_in_roots(const std::string& sig_path) {
    std::string sig, error;
    // The user information lies in the fixed part: a giant signature file is never read whole.
    if (!read_file_start(sig_path, SIG_FIXED_SIZE, &sig, &error) || sig.size() < SIG_FIXED_SIZE) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(sig.data());
    return smartpa_param_sig_output(bytes + SIG_USER_INFO_OFFSET, SIG_USER_INFO_SIZE, kBuiltInRootKey,
                                    SIG_KEY_SIZE, bytes + SIG_USER_INFO_SIGNATURE_OFFSET,
                                    SIG_SIGNATURE_SIZE) == 0;
}

Refusal missing_file(const std::string& path, const std::string& sig) {
    if (ends_with(path, ".sig") && !exists(sig) && exists(path.substr(0, path.size() - 4))) {
        const std::string tuning = path.substr(0, path.size() - 4);
        return {path + " is a signature file, not a tuning file",
                "name the tuning file beside it, " + tuning + " (its signature file is found by adding .sig)", {}};
    }
    if (!exists(path)) {
        return {"there is no tuning file " + path + (exists(sig) ? " (only its signature file " + sig + ")" : ""),
                "check the path", {}};
    }
    if (!exists(sig)) {
        return {path + " has no signature file: " + sig + " is missing",
                "sign it: " + sign_command(path, build_scope_options()), {}};
    }
    const std::string& unreadable = access(path.c_str(), R_OK) != 0 ? path : sig;
    return {unreadable + " cannot be read: " + strerror(EACCES), "make it readable for this user", {}};
}

// A signature of sig did not verify under the root key of a plug-in that is not this
// build's: which signature failed, the certificate's or the header's, depends on a key
// this tool does not have. It says what it judged against and what to compare.
Refusal foreign_signature_refusal(const std::string& path, const std::string& sig, const std::string& plugin) {
    const bool under_ours = certificate_is_built_in_roots(sig);
    return {"a signature inside " + sig + " does not verify under the root key built into the plug-in " +
                plugin + ": its user certificate was made under another root key, or its header changed "
                "after it was signed. That plug-in is not the one of this tool's build, so this tool "
                "cannot tell which: it knows only its own root key (sha256 " + built_in_root_key_sha256() +
                "), under which the certificate " + (under_ours ? "verifies" : "does not verify either"),
            "check which root key " + plugin + " was built with (its SMARTPA_ROOT_PUBLIC_KEY) beside the "
                "'root key sha256' that smartpa-sign cert printed for the certificate; if they are the same, " +
                sign_again(path),
            {}};
}

Refusal refusal_of(const std::string& path, const std::vector<LogLine>& lines, const std::string& foreign_plugin) {
    using L = PluginLine;
    const std::string sig = path + ".sig";
    auto has = [&](PluginLine line) { return find_plugin_line(lines, line) != nullptr; };
    if (has(L::kFileMissing)) return missing_file(path, sig);
    if (has(L::kParamDigestMismatch)) return {path + " changed after it was signed", sign_again(path), {}};
    std::vector<std::string> fields;
    if (find_plugin_line(lines, L::kSecurityVersionTooOld, &fields) != nullptr) {
        return {path + " is an older release than this build accepts (security version " + fields[0] +
                    ", floor " + fields[1] + ")",
                "sign the current tuning with --security-version " + fields[1] + " or later: " +
                    sign_command(path, scope_options(present_scope_at(path, fields[1]))),
                {}};
    }
    if (find_plugin_line(lines, L::kScopeProductMismatch, &fields) != nullptr) {
        const std::string made_for = fields[0].empty() ? "no product" : "product " + fields[0];
        return {path + " was made for " + made_for + "; this build is for " + fields[1],
                "install the tuning made for " + fields[1] + ", signed with --product " + fields[1], {}};
    }
    if (find_plugin_line(lines, L::kKeyVersionTooOld, &fields) != nullptr) {
        return {"the user key's certificate inside " + sig + " is version " + fields[0] +
                    "; this build requires " + fields[1] + " or later",
                "certify a new user key (smartpa-sign cert --key-version " + fields[1] +
                    ") and sign again with it; the old key is retired: " + sign_again_command(path),
                {}};
    }
    if (has(L::kScopeMissing)) {
        // This build's own settings say what its plug-in takes; another build's are not known here.
        const std::string options = foreign_plugin.empty() ? build_scope_options() : "";
        return {sig + " does not say which product and release it is for, and this build requires it",
                options.empty() ? "sign it again with --product NAME --security-version N, the product and "
                                  "release it is for: " + sign_command(path, "--product NAME --security-version N")
                                : "sign it again with " + options + ": " + sign_command(path, options),
                {}};
    }
    if (has(L::kScopeWithoutDigest)) {
        return {sig + " has a scope but binds its payload by CRC-32 only, which anyone can forge: it was "
                "not written by smartpa-sign",
                sign_again(path) + " (smartpa-sign writes the scope with the SHA-256 binding)", {}};
    }

    if (has(L::kUserInfoSigFail)) {
        if (has(L::kPubKeyFail) || has(L::kBioPubKeyFail)) {
            return {"the user certificate inside " + sig + " holds no usable RSA public key", sign_again(path), {}};
        }
        if (!foreign_plugin.empty()) return foreign_signature_refusal(path, sig, foreign_plugin);
        if (!certificate_is_built_in_roots(sig)) {
            return {"the user certificate inside " + sig +
                        " does not verify under the root key built into the plug-in (root key sha256 " +
                        built_in_root_key_sha256() + "): it was made under another root key, or damaged since",
                    "compare with the 'root key sha256' that smartpa-sign cert printed for that "
                    "certificate; have the holder of the built-in root key certify the user key "
                    "(smartpa-sign cert) and sign again with the new certificate, or build the "
                    "plug-in with the other root key (SMARTPA_ROOT_PUBLIC_KEY)",
                    {}};
        }
        return {"the header of " + sig + " changed after it was signed, or was signed with another key "
                "than the one its certificate holds",
                sign_again(path), {}};
    }
    if (has(L::kCrcMismatch) || has(L::kPayloadDigestMismatch)) {
        return {"the payload of " + sig + " changed after it was signed", sign_again(path), {}};
    }
    if (has(L::kDataSizeMismatch)) {
        return {sig + " has been cut short or lengthened: its sizes do not match its header", sign_again(path), {}};
    }
    if (has(L::kSigShorterThanHeader)) {
        return {sig + " is not a signature file: it is shorter than the 640 bytes of every "
                "signature file, or 2 GiB or more",
                sign_again(path), {}};
    }
    if (has(L::kHeaderVersion)) {
        return {sig + " has a header version above 256, which the plug-in does not read",
                sign_again(path) + " (smartpa-sign writes version 1)", {}};
    }
    if (has(L::kPayloadDigestMissing)) {
        return {sig + " binds its payload by CRC-32 only, and this plug-in was built to require the "
                "SHA-256 binding",
                sign_again(path) + " (smartpa-sign adds the SHA-256 binding)", {}};
    }
    if (has(L::kParamSeekEndFail)) {
        return {path + " cannot be read to its end: a tuning file of 2 GiB or more is refused", "check the file", {}};
    }
    if (has(L::kSigOpenFail) || has(L::kSigSeekSetFail) || has(L::kSigAllocFail) || has(L::kParamOpenFail) ||
        has(L::kParamAllocFail) || has(L::kParamSeekSetFail) || has(L::kReadFailed)) {
        return {"the plug-in could not read " + path + " or " + sig + " whole", "check both files and try again", {}};
    }
    return {"the signature check of " + path + " failed", "see the plug-in's lines below", {}};
}

}  // namespace

std::string built_in_root_key_sha256() { return root_key_sha256(kBuiltInRootKey); }

bool is_development_root_key(const unsigned char* key) {
    // keys/dev/root_public.der, known by its content as cmake/RootKey.cmake knows it.
    return root_key_sha256(key) == "1f630e12a8a9913c04d49d3dbe60f618557bc60fb1a18e83f1d365d437d8a317";
}

std::string root_key_sha256(const unsigned char* key) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(key, SIG_KEY_SIZE, digest);
    return hex_text(digest, sizeof(digest));
}

Refusal explain_refusal(const std::string& tuning_path, const std::vector<LogLine>& lines,
                        const std::string& foreign_plugin) {
    // lines may be the live capture, and telling a certificate from a header calls the
    // plug-in's check again: only the lines of the load are the plug-in's answer.
    const std::vector<LogLine> load_lines = lines;
    Refusal refusal = refusal_of(tuning_path, load_lines, foreign_plugin);
    for (const LogLine& line : load_lines) {
        // ERROR lines of the check; the loader's own "sig check fail" line closes them.
        if (line.channel == LogChannel::kAndroid && line.priority >= 6) refusal.error_lines.push_back(line.text);
    }
    return refusal;
}
