// Arbitrary bytes as the signature file of a fixed, valid parameter file. Inputs of at
// least the fixed part's 640 bytes are first bound and signed again as the signing tool
// would: the payload's CRC and, in a marked header, its SHA-256 written for the payload
// the sizes point at, then user_info signed by the development root key and the header by
// the development user key. Mutations could never forge a signature nor meet a CRC, and
// every step after them would be reached only from the seeds. A fuzzed user key still
// fails the header's check.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "param_sig.h"
#include "sig_craft.h"

namespace {

struct Files {
    std::string param;
    std::string sig;
};

const Files& files() {
    static const Files files = [] {
        std::string dir = scratch_dir();
        Files f{dir + "/tuning.txt", dir + "/tuning.txt.sig"};
        if (!write_bytes(f.param, kSignedParamText)) abort();
        return f;
    }();
    return files;
}

// The header's CRC and, where it is marked, SHA-256 of the payload, when the payload
// that the sizes point at lies inside sig.
void bind_payload(std::string& sig) {
    const uint64_t start = uint64_t{SIG_FIXED_SIZE} + get_le(sig, SIG_EXTRA_A_SIZE_OFFSET, 4) +
                           get_le(sig, SIG_EXTRA_B_SIZE_OFFSET, 4);
    const uint64_t size = get_le(sig, SIG_PAYLOAD_SIZE_OFFSET, 4);
    if (start + size > sig.size()) return;
    const std::string payload = sig.substr(start, size);
    put_le(sig, SIG_PAYLOAD_CRC_OFFSET, crc32_mpeg2(payload), 4);
    if (sig.compare(SIG_PAYLOAD_MARKER_OFFSET, SIG_PAYLOAD_MARKER_SIZE, SIG_PAYLOAD_MARKER,
                    SIG_PAYLOAD_MARKER_SIZE) == 0) {
        sig.replace(SIG_PAYLOAD_SHA256_OFFSET, SIG_DIGEST_SIZE, sha256(payload));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Files& f = files();
    const int free_fd = lowest_free_fd();
    std::string sig(reinterpret_cast<const char*>(data), size);
    if (sig.size() >= SIG_FIXED_SIZE) {
        bind_payload(sig);
        sign_user_info(sig);
        sign_header(sig);
    }
    if (!write_bytes(f.sig, sig)) abort();

    VerifiedBytes verified;
    int rc = smartpa_param_sig_check(f.param.c_str(), &verified);
    if (rc > 0) abort();
    if (rc == 0) {
        // What was verified is what the file holds, and the payload found names it.
        if (verified.size != kSignedParamText.size() ||
            memcmp(verified.data.get(), kSignedParamText.data(), verified.size) != 0) {
            abort();
        }
        const size_t payload = SIG_FIXED_SIZE + get_le(sig, SIG_EXTRA_A_SIZE_OFFSET, 4) +
                               get_le(sig, SIG_EXTRA_B_SIZE_OFFSET, 4);
        if (sig.compare(payload, SIG_DIGEST_SIZE, sha256(kSignedParamText)) != 0) abort();
    }
    if (lowest_free_fd() != free_fd) abort();  // a file was left open

    // A product's rules only ever add a refusal, and only to a file every other step takes.
    static const ScopeSettings kProduct = {"alpha", 5, 2, false};
    const int product_rc = smartpa_param_sig_check(f.param.c_str(), nullptr, kProduct);
    if (product_rc != rc && !(rc == 0 && product_rc == -22)) abort();
    if (lowest_free_fd() != free_fd) abort();
    return 0;
}
