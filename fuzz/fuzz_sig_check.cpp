// Arbitrary bytes as the signature file of a fixed, valid parameter file. Inputs of at
// least the fixed part's 640 bytes are first signed again, user_info by the development
// root key and the header by the development user key, as the load target signs its
// text: mutations could never forge a signature, and every step after the signatures
// would be reached only from the seeds. A fuzzed user key still fails the header's check.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Files& f = files();
    const int free_fd = lowest_free_fd();
    std::string sig(reinterpret_cast<const char*>(data), size);
    if (sig.size() >= SIG_FIXED_SIZE) {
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
