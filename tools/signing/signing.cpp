#include "signing.h"

#include <openssl/sha.h>
#include <unistd.h>

#include <cstring>

#include "exit_codes.h"
#include "files.h"
#include "keys.h"
#include "messages.h"
#include "rules.h"

namespace {

constexpr size_t kLabelSize = 80;  // user_info bytes before the user key
constexpr size_t kCertSize = SIG_USER_INFO_SIZE + SIG_SIGNATURE_SIZE;

std::string_view bytes_of(const Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void store_le(unsigned char* bytes, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

SignOutcome refused(SignOutcome outcome, int status, const std::string& error) {
    outcome.status = status;
    outcome.error = error;
    return outcome;
}

}  // namespace

SignOutcome sign_tuning_file(const SignRequest& request) {
    const std::string& param_path = request.param_path;
    SignOutcome outcome;
    outcome.out_path = request.out_path.empty() ? param_path + ".sig" : request.out_path;
    std::string error;
    // A signature file given in its place is named as such, so that sign never writes X.sig.sig.
    const int fd = open_input(param_path, INT32_MAX, nullptr, &error);
    if (fd < 0) return refused(outcome, kExitInput, error);
    close(fd);
    if (is_signature_file(param_path)) {
        return refused(outcome, kExitInput,
                       param_path + " is a signature file, not a parameter file: give the file beside it, " +
                           param_path.substr(0, param_path.size() - 4));
    }

    Pkey user = read_private_key(request.user_key_path, &error);
    if (!user) return refused(outcome, kExitInput, error);
    Bytes user_der;
    if (!public_key_der(user.get(), request.user_key_path, &user_der, &error)) {
        return refused(outcome, kExitInput, error);
    }
    Bytes cert;
    if (!read_input(request.cert_path, &cert, &error)) return refused(outcome, kExitInput, error);
    if (cert.size() != kCertSize) {
        return refused(outcome, kExitInput,
                       format_text("%s is not a user certificate (%zu bytes, not %zu)", request.cert_path.c_str(),
                                   cert.size(), kCertSize));
    }
    if (memcmp(cert.data() + kLabelSize, user_der.data(), SIG_KEY_SIZE) != 0) {
        return refused(outcome, kExitInput, request.cert_path + " certifies another key than " + request.user_key_path);
    }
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
    outcome.faults = release_faults(param_path, param_bytes);
    if (!outcome.faults.empty() && !request.allow_findings) {
        return refused(outcome, kExitFindings,
                       param_path + " is not signed: its read fails or the rules of meaning find an error (above); "
                                    "mend it, or sign it as it is with --allow-findings");
    }
    unsigned char param_digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(param_bytes.data()), param_bytes.size(), param_digest);

    const uint64_t total = uint64_t{SIG_FIXED_SIZE} + extra_a.size() + extra_b.size() + SIG_DIGEST_SIZE;
    if (total > static_cast<uint64_t>(INT32_MAX)) {
        return refused(outcome, kExitInput, "the signature file would be 2 GiB or more: the plug-in refuses such files");
    }
    Bytes sig(SIG_FIXED_SIZE, 0);
    sig.insert(sig.end(), extra_a.begin(), extra_a.end());
    sig.insert(sig.end(), extra_b.begin(), extra_b.end());
    sig.insert(sig.end(), param_digest, param_digest + sizeof(param_digest));
    const unsigned char* payload = sig.data() + sig.size() - SIG_DIGEST_SIZE;

    store_le(&sig[SIG_HEADER_VERSION_OFFSET], request.header_version, 2);
    store_le(&sig[SIG_TOTAL_SIZE_OFFSET], static_cast<uint32_t>(total), 4);
    memcpy(&sig[SIG_PAYLOAD_MARKER_OFFSET], SIG_PAYLOAD_MARKER, SIG_PAYLOAD_MARKER_SIZE);
    SHA256(payload, SIG_DIGEST_SIZE, &sig[SIG_PAYLOAD_SHA256_OFFSET]);
    if (request.product || request.security_version) {
        memcpy(&sig[SIG_SCOPE_MARKER_OFFSET], SIG_SCOPE_MARKER, SIG_SCOPE_MARKER_SIZE);
        store_le(&sig[SIG_SECURITY_VERSION_OFFSET], request.security_version.value_or(0), 4);
        if (request.product) memcpy(&sig[SIG_PRODUCT_OFFSET], request.product->data(), request.product->size());
    }
    store_le(&sig[SIG_EXTRA_A_SIZE_OFFSET], static_cast<uint32_t>(extra_a.size()), 4);
    store_le(&sig[SIG_EXTRA_B_SIZE_OFFSET], static_cast<uint32_t>(extra_b.size()), 4);
    store_le(&sig[SIG_PAYLOAD_SIZE_OFFSET], SIG_DIGEST_SIZE, 4);
    store_le(&sig[SIG_PAYLOAD_CRC_OFFSET], smartpa_crc32_mpeg2(payload, SIG_DIGEST_SIZE), 4);
    memcpy(&sig[SIG_USER_INFO_OFFSET], cert.data(), kCertSize);  // user_info and its signature
    if (!sign_sha256(user.get(), sig.data(), SIG_HEADER_SIZE, &sig[SIG_HEADER_SIGNATURE_OFFSET], &error)) {
        return refused(outcome, kExitInput, error);
    }
    user.reset();  // the private key is kept no longer than the signing takes
    if (!write_file_atomically({outcome.out_path, bytes_of(sig)}, &error)) return refused(outcome, kExitOutput, error);
    outcome.written = format_text("wrote %s (%zu bytes) for %s", outcome.out_path.c_str(), sig.size(), param_path.c_str());
    return outcome;
}

SigScope signature_scope(const std::string& path) {
    std::string fixed, error;
    if (!read_file_start(path, SIG_FIXED_SIZE, &fixed, &error) || fixed.size() < SIG_FIXED_SIZE) return SigScope{};
    return smartpa_read_scope(reinterpret_cast<const unsigned char*>(fixed.data()));
}
