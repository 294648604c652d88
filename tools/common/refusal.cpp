#include "refusal.h"

#include <openssl/sha.h>

#include <cstdio>

#include "files.h"
#include "hex.h"
#include "messages.h"
#include "param_sig.h"
#include "release_scope.h"

namespace {

// The key the module of this build embeds, from the same build setting.
const unsigned char kBuiltInRootKey[] = {
#include "root_public_key.inc"
};
// The array is passed to the signature check with SIG_KEY_SIZE as its length, so a key of another
// size must not compile.
static_assert(sizeof(kBuiltInRootKey) == SIG_KEY_SIZE, "the root key is a 1024-bit RSAPublicKey");

// command: the one that signs the tuning file again (sign_again_command).
std::string sign_again(const std::string& command) { return "sign it again: " + command; }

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

// A signature of sig did not verify under the root key of a plug-in that is not this
// build's: which signature failed, the certificate's or the header's, depends on a key
// this tool does not have. It says what it judged against and what to compare.
// again_command: the command that signs the tuning file again (sign_again_command).
Refusal foreign_signature_refusal(const std::string& again_command, const std::string& sig,
                                  const std::string& plugin) {
    const bool under_ours = certificate_verifies(sig, kBuiltInRootKey);
    return {"a signature inside " + sig + " does not verify under the root key built into the plug-in " +
                plugin + ": its user certificate was made under another root key, or its header changed "
                "after it was signed. That plug-in is not the one of this tool's build, so this tool "
                "cannot tell which: it knows only its own root key (sha256 " + built_in_root_key_sha256() +
                "), under which the certificate " + (under_ours ? "verifies" : "does not verify either"),
            "check which root key " + plugin + " was built with (its SMARTPA_ROOT_PUBLIC_KEY) beside the "
                "'root key sha256' that smartpa-sign cert printed for the certificate; if they are the same, " +
                sign_again(again_command),
            {}};
}

// The same when the refusing plug-in's root key is known: the certificate is tried under it.
Refusal signature_refusal(const std::string& again_command, const std::string& sig, const unsigned char* root_key,
                          const std::string& plugin) {
    if (certificate_verifies(sig, root_key)) {
        return {"the header of " + sig + " changed after it was signed, or was signed with another key "
                "than the one its certificate holds",
                sign_again(again_command), {}};
    }
    const std::string built_into = plugin.empty() ? "the plug-in" : plugin;
    return {"the user certificate inside " + sig + " does not verify under the root key built into " + built_into +
                " (root key sha256 " + root_key_sha256(root_key) + "): it was made under another root key, or "
                "damaged since",
            "compare with the 'root key sha256' that smartpa-sign cert printed for that certificate; have the "
            "holder of " + (plugin.empty() ? "the built-in root key" : "the root key of " + plugin) +
                " certify the user key (smartpa-sign cert) and sign again with the new certificate, or build "
                "the plug-in with the other root key (SMARTPA_ROOT_PUBLIC_KEY)",
            {}};
}

}  // namespace

bool certificate_verifies(const std::string& sig_path, const unsigned char* root_key) {
    std::string sig, error;
    // The user information lies in the fixed part: a giant signature file is never read whole.
    if (!read_file_start(sig_path, SIG_FIXED_SIZE, &sig, &error) || sig.size() < SIG_FIXED_SIZE) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(sig.data());
    return smartpa_param_sig_output(bytes + SIG_USER_INFO_OFFSET, SIG_USER_INFO_SIZE, root_key, SIG_KEY_SIZE,
                                    bytes + SIG_USER_INFO_SIGNATURE_OFFSET, SIG_SIGNATURE_SIZE) == 0;
}

std::string root_key_sha256(const unsigned char* key) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(key, SIG_KEY_SIZE, digest);
    return hex_text(digest, sizeof(digest));
}

std::string built_in_root_key_sha256() { return root_key_sha256(kBuiltInRootKey); }

bool is_development_root_key(const unsigned char* key) {
    // keys/dev/root_public.der, known by its content as cmake/RootKey.cmake knows it.
    return root_key_sha256(key) == "1f630e12a8a9913c04d49d3dbe60f618557bc60fb1a18e83f1d365d437d8a317";
}

Refusal explain_refusal(const std::string& tuning_path, const std::vector<LogLine>& lines,
                        const std::string& foreign_plugin, const unsigned char* foreign_root_key) {
    // lines may be the live capture, and telling a certificate from a header calls the
    // plug-in's check again: only the lines of the load are the plug-in's answer.
    const std::vector<LogLine> load_lines = lines;
    const std::string sig = tuning_path + ".sig";
    SignedRelease release;
    std::string error;
    const bool release_read = read_signed_release(sig, &release, &error);
    SigningHints hints;
    hints.sign_again = sign_again_command(tuning_path, release_read ? &release : nullptr);
    if (release_read && release.scope.scoped) hints.sig_product = release.scope.product;
    // This build's own settings say what its plug-in takes; another build's are not known here.
    if (foreign_plugin.empty()) hints.build_scope = build_scope_options();
    Refusal refusal = describe_refusal(tuning_path, load_lines, "", hints);
    if (!refused_by_a_signature(load_lines)) return refusal;
    const std::string& again = hints.sign_again;
    const Refusal settled = foreign_plugin.empty() ? signature_refusal(again, sig, kBuiltInRootKey, "")
                            : foreign_root_key != nullptr
                                ? signature_refusal(again, sig, foreign_root_key, foreign_plugin)
                                : foreign_signature_refusal(again, sig, foreign_plugin);
    refusal.cause = settled.cause;
    refusal.next_step = settled.next_step;
    return refusal;
}
