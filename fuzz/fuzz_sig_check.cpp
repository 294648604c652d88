// Arbitrary bytes as the signature file of a fixed, valid parameter file.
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
    int lowest_free_fd;
};

const Files& files() {
    static const Files files = [] {
        std::string dir = scratch_dir();
        Files f{dir + "/tuning.txt", dir + "/tuning.txt.sig", -1};
        if (!write_bytes(f.param, kSignedParamText)) abort();
        f.lowest_free_fd = lowest_free_fd();
        return f;
    }();
    return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Files& f = files();
    if (!write_bytes(f.sig, std::string(reinterpret_cast<const char*>(data), size))) abort();

    VerifiedBytes verified;
    int rc = smartpa_param_sig_check(f.param.c_str(), &verified);
    if (rc > 0) abort();
    // What was verified is what the file holds.
    if (rc == 0 && (verified.size != kSignedParamText.size() ||
                    memcmp(verified.data.get(), kSignedParamText.data(), verified.size) != 0)) {
        abort();
    }
    if (lowest_free_fd() != f.lowest_free_fd) abort();  // a file was left open
    return 0;
}
