// Authentication of a parameter file by its detached signature file (path + ".sig"):
// a root key vouches for a user key, the user key for the signature file's header, the
// header for the payload's length and CRC, and the payload holds the SHA-256 of the
// parameter file.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};

// The parameter file's bytes exactly as they were verified.
struct VerifiedBytes {
    std::unique_ptr<unsigned char[], FreeDeleter> data;
    size_t size = 0;
};

// Verifies the parameter file at param_path. 0 when verified; otherwise -2 (a file not
// readable or not openable), -5 (a file ended before its length was read), -12 (no
// memory), -22 (a size, version, signature, CRC or digest that does not hold), or the
// negative result of a failed read. Writes its own Android log lines; leaves no file
// open and no buffer allocated.
[[nodiscard]] int smartpa_param_sig_check(const char* param_path);

// The same check; on 0, when verified is not null, it receives the parameter file's
// bytes that were hashed, so the caller can use exactly what was verified.
[[nodiscard]] int smartpa_param_sig_check(const char* param_path, VerifiedBytes* verified);

// 0 when signature is a valid RSASSA-PKCS1-v1_5 SHA-256 signature of message under the
// DER PKCS#1 RSAPublicKey key; -22 otherwise (null pointers included).
[[nodiscard]] int smartpa_param_sig_output(const unsigned char* message, int message_length,
                                           const unsigned char* key, int key_length,
                                           const unsigned char* signature,
                                           int signature_length);
