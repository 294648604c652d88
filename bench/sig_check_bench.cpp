// The signature check: smartpa_param_sig_check beside its lower bound, the computations
// the format requires on bytes in memory, and the reads of both files.
#include <fcntl.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "little_endian.h"
#include "param_sig.h"
#include "subjects.h"

// The legacy RSA calls are the ones both OpenSSL 3 and BoringSSL offer; the module uses
// them too.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// The check's lower bound: the computations the format requires, on bytes in memory.

uint32_t payload_crc(const unsigned char* data, size_t size) {
    // Built on the first call and kept, so later calls pay only for the lookups. Entry 1 starts as
    // 0x01000000, reaches 0x80000000 after seven shifts, and the eighth drops the top bit and
    // leaves 0x04C11DB7.
    static const auto table = [] {
        std::vector<uint32_t> entries(256);
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t crc = i << 24;
            for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
            entries[i] = crc;
        }
        return entries;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    // Bytes enter at the top of the register and the result is not inverted, so zlib's crc32,
    // which works from the low bit and inverts, gives other values. No bytes at all give
    // 0xFFFFFFFF.
    for (size_t i = 0; i < size; ++i) crc = table[(crc >> 24) ^ data[i]] ^ (crc << 8);
    return crc;
}

bool rsa_verify(const unsigned char* key, const unsigned char* message, size_t message_size,
                const unsigned char* signature) {
    // d2i_RSAPublicKey moves the pointer it is given past the key, so it gets a copy. SIG_KEY_SIZE
    // is the most it may read; a key it cannot decode counts as a failed verification.
    const unsigned char* cursor = key;
    RSA* rsa = d2i_RSAPublicKey(nullptr, &cursor, SIG_KEY_SIZE);
    if (rsa == nullptr) return false;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(message, message_size, digest);
    const bool valid = RSA_verify(NID_sha256, digest, sizeof(digest), signature,
                                  SIG_SIGNATURE_SIZE, rsa) == 1;
    // The decoded key belongs to this function and is freed whatever the outcome.
    RSA_free(rsa);
    return valid;
}

bool lower_bound_verify(const std::string& param, const std::string& signature,
                        const std::string& root_key) {
    const auto* sig = reinterpret_cast<const unsigned char*>(signature.data());
    const size_t payload_size = load_le32(sig + SIG_PAYLOAD_SIZE_OFFSET);
    // The payload is the tail of the signature file: with 1000 bytes and a payload size of 100 it
    // starts at byte 900. Its first 32 bytes must be the SHA-256 of the parameter file.
    const unsigned char* payload = sig + signature.size() - payload_size;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(param.data()), param.size(), digest);
    bool ok = memcmp(digest, payload, sizeof(digest)) == 0;
    // The root key vouches for the user info, and the user key stored in the signature file
    // vouches for the header. Results are joined with &= rather than &&, so a mismatch does not
    // skip the later computations and shorten the time measured.
    ok &= rsa_verify(reinterpret_cast<const unsigned char*>(root_key.data()),
                     sig + SIG_USER_INFO_OFFSET, SIG_USER_INFO_SIZE,
                     sig + SIG_USER_INFO_SIGNATURE_OFFSET);
    ok &= rsa_verify(sig + SIG_USER_KEY_OFFSET, sig, SIG_HEADER_SIZE,
                     sig + SIG_HEADER_SIGNATURE_OFFSET);
    ok &= payload_crc(payload, payload_size) == load_le32(sig + SIG_PAYLOAD_CRC_OFFSET);
    // Our signing tool also binds the payload by its SHA-256 (32 bytes of it here).
    SHA256(payload, payload_size, digest);
    ok &= memcmp(digest, sig + SIG_PAYLOAD_SHA256_OFFSET, sizeof(digest)) == 0;
    return ok;
}

// What the check must do besides computing: bring each file whole into a fresh buffer.
size_t read_into_fresh_buffer(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    // The length comes from seeking to the end; the second seek goes back to the start, without
    // which read would return nothing.
    const off_t length = lseek(fd, 0, SEEK_END);
    lseek(fd, 0, SEEK_SET);
    std::unique_ptr<unsigned char[], FreeDeleter> buffer(
        static_cast<unsigned char*>(malloc(static_cast<size_t>(length) + 1)));
    size_t done = 0;
    // read may return fewer bytes than asked, so the loop goes on until the length is reached. An
    // error or an early end of file leaves it, and the caller gets the count so far.
    while (done < static_cast<size_t>(length)) {
        const ssize_t got = read(fd, buffer.get() + done, static_cast<size_t>(length) - done);
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    close(fd);
    benchmark::DoNotOptimize(buffer.get());
    return done;
}

}  // namespace

void check_sig_check(const TuningFile& file, const std::string& root_key) {
    // main runs this for each file before any benchmark is registered, so the check and its lower
    // bound have both been tried on the same file before either is timed.
    const int check = smartpa_param_sig_check(file.path.c_str());
    if (check != 0) fail("%s: the signature check gave %d", file.label.c_str(), check);
    if (!lower_bound_verify(file.native, file.signature, root_key)) {
        fail("%s: the lower bound's verification failed", file.label.c_str());
    }
}

void register_sig_check_benchmarks(const Setup& setup, bool smoke) {
    for (const TuningFile& f : setup.files) {
        // The lambdas run later, inside RunSpecifiedBenchmarks, and hold only this pointer and the
        // one to root_key. The setup must outlive that run, and its files vector must not be
        // resized after registration.
        const TuningFile* file = &f;
        // The name is also the key by which print_sig_check_rows finds the time, so both must
        // change together.
        add_benchmark("check/sig_check/" + f.label, smoke, f.size, [file](benchmark::State& state) {
            for (auto _ : state) {
                // Declared inside the loop, so each iteration starts with an empty result and
                // releasing the data is part of the time.
                VerifiedBytes verified;
                if (smartpa_param_sig_check(file->path.c_str(), &verified) != 0) {
                    state.SkipWithError("the signature check failed");
                    // SkipWithError does not leave the loop by itself.
                    break;
                }
                benchmark::DoNotOptimize(verified.data.get());
            }
        });
        const std::string* root_key = &setup.root_key;
        add_benchmark("check/lower_bound/" + f.label, smoke, f.size, [file, root_key](benchmark::State& state) {
            for (auto _ : state) {
                bool ok = lower_bound_verify(file->native, file->signature, *root_key);
                benchmark::DoNotOptimize(ok);
            }
        });
        add_benchmark("check/file_reads/" + f.label, smoke, f.size, [file](benchmark::State& state) {
            // Built outside the loop, so that joining the path is not timed with the reads.
            const std::string sig_path = file->path + ".sig";
            for (auto _ : state) {
                benchmark::DoNotOptimize(read_into_fresh_buffer(sig_path));
                benchmark::DoNotOptimize(read_into_fresh_buffer(file->path));
            }
        });
    }
}

void print_sig_check_rows(const Collector& results, const Setup& setup) {
    auto t = [&](const std::string& name) { return results.seconds(name); };
    for (const TuningFile& f : setup.files) {
        const double check = t("check/sig_check/" + f.label);
        const double bound = t("check/lower_bound/" + f.label);
        print_row("signature check `smartpa_param_sig_check`", f.label, format_time(check),
                  "lower bound: SHA-256 + 2 RSA verifications + CRC, bytes in memory",
                  format_time(bound), format_ratio(check, bound));
    }
    // A second pass over the files keeps the rows with the same anchor together.
    for (const TuningFile& f : setup.files) {
        const double check = t("check/sig_check/" + f.label);
        // The two parts are timed as separate benchmarks and added here. If the check takes 3 ms,
        // the computations 2 ms and the reads 0.5 ms, the ratio is 1.5 in the first group of rows
        // and 1.2 in this one.
        const double bound = sum({t("check/lower_bound/" + f.label), t("check/file_reads/" + f.label)});
        print_row("signature check `smartpa_param_sig_check`", f.label, format_time(check),
                  "lower bound + reading both files into fresh buffers", format_time(bound),
                  format_ratio(check, bound));
    }
}
