/*
 * Builds the signature file of one tuning file in memory, judges the finished bytes, and only then
 * writes them to disk. sign_tuning_file drives the work: it gathers the keys, the certificate and
 * the tuning bytes, has hold_to_root_key check the certificate, applies the release gate, fills
 * and signs the header, and hands the result to judge_release. The two helpers put their notes and
 * reasons into one SignOutcome, which reaches the caller whether signing succeeds or not. Both
 * also run checks that log into the shared captured_log(), so they clear it to keep one check's
 * lines out of the next one's.
 */
#include "signing.h"

#include <openssl/sha.h>
#include <unistd.h>

#include <cstring>

#include "captured_log.h"
#include "exit_codes.h"
#include "files.h"
#include "keys.h"
#include "little_endian.h"
#include "messages.h"
#include "refusal.h"
#include "release_scope.h"
#include "rules.h"

namespace {

// Works on its own copy of outcome, so a call may pass outcome.error as the error too: the
// caller's string stays untouched while the copy changes. The notes, faults and output path
// gathered so far stay in what is returned.
SignOutcome refused(SignOutcome outcome, int status, const std::string& error) {
    outcome.status = status;
    outcome.error = error;
    return outcome;
}

// The certificate (user information and its signature) held to the root key that must
// vouch for it: the one given, or this build's unless that is the development key, which
// vouches for no product's certificate. kExitOk, with the root key named in outcome or a
// note where it cannot be told; or kExitInput with the reason in outcome->error.
int hold_to_root_key(const SignRequest& request, const Bytes& cert, SignOutcome* outcome) {
    const unsigned char* root = request.root_key != nullptr ? request.root_key : smartpa_build_check_settings().root_key;
    const std::string name = request.root_key != nullptr ? request.root_key_name : "built into this build";
    const std::string key = "root key sha256 " + root_key_sha256(root) + " (" + name + ")";
    // cert must already be kCertSize bytes long, which sign_tuning_file checks before calling: the
    // user information fills its first SIG_USER_INFO_SIZE bytes and the signature of them follows
    // directly. Zero means that the signature holds.
    const bool vouched = smartpa_param_sig_output(cert.data(), SIG_USER_INFO_SIZE, root, SIG_KEY_SIZE,
                                                  cert.data() + SIG_USER_INFO_SIZE, SIG_SIGNATURE_SIZE) == 0;
    captured_log().clear();  // the failed check's line is told below, in words
    if (vouched) {
        outcome->root_key = key;
        return kExitOk;
    }
    // A failed check refuses when the caller gave a root key or this build holds one other than
    // the development key. Only a development build with no key given goes on to the note, and
    // outcome->root_key then stays empty.
    if (request.root_key != nullptr || !is_development_root_key(root)) {
        outcome->error = request.cert_path + " is not vouched for by the " + key +
                         ": one of its bytes changed since it was made, or another root key made it; have the "
                         "root key holder certify the user key (smartpa-sign cert) and sign with that certificate";
        return kExitInput;
    }
    outcome->notes.push_back("note: " + request.cert_path + " is not vouched for by this build's root key, the "
                             "development key (sha256 " + root_key_sha256(root) + "): only a plug-in built with the "
                             "root key that made it loads what it signs; give --root-key PUB, that key's public "
                             "half, to check it (a damaged certificate is refused then)");
    return kExitOk;
}

// The release the signature file sig (its fixed part, signed) writes, judged beside the
// signature file it replaces and by the plug-in's scope rules. kExitOk, with what to tell
// in outcome->notes; or kExitRelease with the reason in outcome->error.
int judge_release(const SignRequest& request, const unsigned char* sig, SignOutcome* outcome) {
    const SigScope scope = smartpa_read_scope(sig);
    if (scope.scoped && scope.security_version == UINT32_MAX) {
        outcome->notes.push_back("warning: security version 4294967295 is the highest: no floor can retire this "
                                 "release, and no later release can be above it");
    }
    // An earlier signature file says which release the new one replaces.
    SignedRelease replaced;
    std::string error;
    // Three cases share this chain. With no file at out_path the read is skipped and replaced
    // keeps its initial scope; a file that cannot be read leaves a note and is not compared;
    // otherwise the versions are compared. The comparison is strict: signing version 5 over
    // version 5 passes, 4 over 5 is a downgrade.
    if (access(outcome->out_path.c_str(), F_OK) == 0 && !read_signed_release(outcome->out_path, &replaced, &error)) {
        outcome->notes.push_back("note: the release that " + outcome->out_path + " holds cannot be told (" + error +
                                 "), so it is replaced without comparing its security version");
    } else if (scope.security_version < replaced.scope.security_version) {
        const std::string downgrade = format_text(
            "%s holds security version %u, and the new one %u%s: an older release in place of a newer, which a "
            "product refuses once its floor is above %u",
            outcome->out_path.c_str(), replaced.scope.security_version, scope.security_version,
            scope.scoped ? "" : " (no scope)", scope.security_version);
        // With 5 on disk and 4 requested, the refusal names 5 as the lowest version that gets
        // through. When the downgrade is allowed the same text becomes a warning, and the scope
        // rules below are still applied.
        if (!request.allow_downgrade) {
            outcome->error = downgrade + format_text("; sign with --security-version %u or higher, or give "
                                                     "--allow-downgrade to write it as it is",
                                                     replaced.scope.security_version);
            return kExitRelease;
        }
        outcome->notes.push_back("warning: " + downgrade + " (--allow-downgrade)");
    }
    // What the plug-in does with the file, in its own words: a product build refuses
    // another product's, an unscoped or an older release.
    captured_log().clear();
    // The log is emptied first so that lines holds what this check alone said, and copied before
    // it is emptied again because explain_refusal works from the copy.
    const int rc = smartpa_check_scope(sig, request.scope_rules);
    const std::vector<LogLine> lines = captured_log();
    captured_log().clear();
    if (rc == 0) return kExitOk;
    const Refusal refusal = explain_refusal(request.param_path, lines);
    std::string plugin;
    for (const std::string& line : refusal.error_lines) plugin += (plugin.empty() ? "" : "; ") + line;
    const std::string reason = "the plug-in of this build would refuse " + request.param_path + " with it: " +
                               refusal.cause + " (plug-in: " + plugin + ")";
    // This refusal yields to allow_findings and not to allow_downgrade, so a downgrade that the
    // scope rules refuse as well needs both flags.
    if (!request.allow_findings) {
        outcome->error = reason + "; " + refusal.next_step + ", or sign it as it is with --allow-findings";
        return kExitRelease;
    }
    outcome->notes.push_back("warning: " + reason + " (--allow-findings)");
    return kExitOk;
}

}  // namespace

// The order of the steps follows what each one needs: the size of the certificate is checked
// before anything reads inside it, the header is filled before it is signed, and the finished
// bytes are judged before they reach the disk.
SignOutcome sign_tuning_file(const SignRequest& request) {
    const std::string& param_path = request.param_path;
    SignOutcome outcome;
    outcome.out_path = request.out_path.empty() ? param_path + ".sig" : request.out_path;
    std::string error;
    if (!check_parameter_file(param_path, &error)) return refused(outcome, kExitInput, error);

    Pkey user = read_private_key(request.user_key_path, &error);
    if (!user) return refused(outcome, kExitInput, error);
    Bytes user_der;
    if (!public_key_der(user.get(), request.user_key_path, &user_der, &error)) {
        return refused(outcome, kExitInput, error);
    }
    Bytes cert;
    if (!read_input(request.cert_path, &cert, &error)) return refused(outcome, kExitInput, error);
    // The size must match exactly: the comparison with the user key, the root key check and the
    // copy into the header all read cert at fixed offsets and do not look at its length again.
    if (cert.size() != kCertSize) {
        return refused(outcome, kExitInput,
                       format_text("%s is not a user certificate (%zu bytes, not %zu)", request.cert_path.c_str(),
                                   cert.size(), kCertSize));
    }
    // The certificate carries the user's public key right after its label. If that were another
    // key, the header signature made below with the private key could not be verified with the key
    // the file carries.
    if (memcmp(cert.data() + kCertLabelSize, user_der.data(), SIG_KEY_SIZE) != 0) {
        return refused(outcome, kExitInput, request.cert_path + " certifies another key than " + request.user_key_path);
    }
    // kExitOk is 0, so the branch is taken only on a refusal, and by then hold_to_root_key has put
    // its reason in outcome.error.
    if (const int status = hold_to_root_key(request, cert, &outcome)) return refused(outcome, status, outcome.error);
    Bytes extra_a, extra_b;
    if (!request.extra_a_path.empty() && !read_input(request.extra_a_path, &extra_a, &error)) {
        return refused(outcome, kExitInput, error);
    }
    if (!request.extra_b_path.empty() && !read_input(request.extra_b_path, &extra_b, &error)) {
        return refused(outcome, kExitInput, error);
    }
    // The bytes judged are the bytes signed: one read of PARAM for both.
    std::string param_bytes;
    if (!read_file(param_path, &param_bytes, &error, static_cast<uint64_t>(INT32_MAX))) {
        return refused(outcome, kExitInput, error);
    }
    if (request.accept && !request.accept(param_bytes, &error)) return refused(outcome, kExitInput, error);
    // The release gate: what the plug-in would drop or what can hurt a speaker is not
    // signed by accident.
    outcome.faults = release_faults(param_path, param_bytes, request.rule_options, &outcome.notes);
    if (!outcome.faults.empty() && !request.allow_findings) {
        return refused(outcome, kExitFindings,
                       param_path + " is not signed: its read fails or the rules of meaning find an error (above); "
                                    "mend it, or sign it as it is with --allow-findings");
    }
    // The tuning file is not copied into the signature file: its SHA-256 becomes the payload at
    // the end of it.
    unsigned char param_digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(param_bytes.data()), param_bytes.size(), param_digest);

    // Summed in 64 bits so that large extra areas cannot wrap the total. 2147483647 bytes pass and
    // 2147483648 are refused, which also keeps the 32-bit casts of the total and of both area
    // sizes lossless.
    const uint64_t total = uint64_t{SIG_FIXED_SIZE} + extra_a.size() + extra_b.size() + SIG_DIGEST_SIZE;
    if (total > static_cast<uint64_t>(INT32_MAX)) {
        return refused(outcome, kExitInput, "the signature file would be 2 GiB or more: the plug-in refuses such files");
    }
    // Layout: the fixed part, extra area A, extra area B, then the digest. The fixed part starts
    // as zeros, so whatever is not stored below stays zero.
    Bytes sig(SIG_FIXED_SIZE, 0);
    sig.insert(sig.end(), extra_a.begin(), extra_a.end());
    sig.insert(sig.end(), extra_b.begin(), extra_b.end());
    sig.insert(sig.end(), param_digest, param_digest + sizeof(param_digest));
    // Points into sig, so sig must not be resized from here on; the stores below all overwrite
    // bytes in place.
    const unsigned char* payload = sig.data() + sig.size() - SIG_DIGEST_SIZE;

    store_le16(&sig[SIG_HEADER_VERSION_OFFSET], request.header_version);
    store_le32(&sig[SIG_TOTAL_SIZE_OFFSET], static_cast<uint32_t>(total));
    memcpy(&sig[SIG_PAYLOAD_MARKER_OFFSET], SIG_PAYLOAD_MARKER, SIG_PAYLOAD_MARKER_SIZE);
    // The payload is itself a digest, so this is a hash of a hash.
    SHA256(payload, SIG_DIGEST_SIZE, &sig[SIG_PAYLOAD_SHA256_OFFSET]);
    // A product alone is stored with security version 0, and a version alone leaves the product
    // bytes zero. A version given as 0 still counts as given and writes the marker.
    if (request.product || request.security_version) {
        memcpy(&sig[SIG_SCOPE_MARKER_OFFSET], SIG_SCOPE_MARKER, SIG_SCOPE_MARKER_SIZE);
        store_le32(&sig[SIG_SECURITY_VERSION_OFFSET], request.security_version.value_or(0));
        if (request.product) memcpy(&sig[SIG_PRODUCT_OFFSET], request.product->data(), request.product->size());
    }
    store_le32(&sig[SIG_EXTRA_A_SIZE_OFFSET], static_cast<uint32_t>(extra_a.size()));
    store_le32(&sig[SIG_EXTRA_B_SIZE_OFFSET], static_cast<uint32_t>(extra_b.size()));
    store_le32(&sig[SIG_PAYLOAD_SIZE_OFFSET], SIG_DIGEST_SIZE);
    store_le32(&sig[SIG_PAYLOAD_CRC_OFFSET], smartpa_crc32_mpeg2(payload, SIG_DIGEST_SIZE));
    memcpy(&sig[SIG_USER_INFO_OFFSET], cert.data(), kCertSize);  // user_info and its signature
    // Covers the first SIG_HEADER_SIZE bytes as they stand now: changing a field in that range
    // after this call would invalidate the signature.
    if (!sign_sha256(user.get(), sig.data(), SIG_HEADER_SIZE, &sig[SIG_HEADER_SIGNATURE_OFFSET], &error)) {
        return refused(outcome, kExitInput, error);
    }
    user.reset();  // the private key is kept no longer than the signing takes
    // judge_release reads the scope back from the finished bytes and not from request, so what it
    // judges is what would be written.
    if (const int status = judge_release(request, sig.data(), &outcome)) return refused(outcome, status, outcome.error);
    if (!write_file_atomically({outcome.out_path, bytes_of(sig)}, &error)) return refused(outcome, kExitOutput, error);
    outcome.written = format_text("wrote %s (%zu bytes) for %s", outcome.out_path.c_str(), sig.size(), param_path.c_str());
    return outcome;
}

// A file that cannot be read and one without a scope give the same answer, and the error text is
// dropped; a caller that must tell them apart needs read_signed_release itself.
SigScope signature_scope(const std::string& path) {
    SignedRelease release;
    std::string error;
    return read_signed_release(path, &release, &error) ? release.scope : SigScope{};
}
