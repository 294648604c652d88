// Authentication of a parameter file by its detached signature file (path + ".sig"):
// a root key vouches for a user key, the user key for the signature file's header, the
// header for the payload's length and CRC, and the payload holds the SHA-256 of the
// parameter file.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Layout of a signature file: byte offsets and sizes; integers are little-endian.
constexpr size_t SIG_HEADER_VERSION_OFFSET = 10;       // uint16, accepted up to 256
constexpr size_t SIG_TOTAL_SIZE_OFFSET = 12;           // uint32, the file's length
constexpr size_t SIG_PAYLOAD_MARKER_OFFSET = 16;       // SIG_PAYLOAD_MARKER, or anything
constexpr size_t SIG_PAYLOAD_SHA256_OFFSET = 32;       // SHA-256 of the payload, if marked
constexpr size_t SIG_EXTRA_A_SIZE_OFFSET = 144;        // uint32
constexpr size_t SIG_EXTRA_B_SIZE_OFFSET = 148;        // uint32
constexpr size_t SIG_PAYLOAD_SIZE_OFFSET = 152;        // uint32, at least 32
constexpr size_t SIG_PAYLOAD_CRC_OFFSET = 156;         // uint32, CRC-32/MPEG-2 of the payload
constexpr size_t SIG_HEADER_SIZE = 160;                // bytes 0..159, signed by the user key
constexpr size_t SIG_USER_INFO_OFFSET = 160;           // signed by the root key
constexpr size_t SIG_USER_INFO_SIZE = 224;
constexpr size_t SIG_USER_KEY_OFFSET = 240;            // inside user_info
constexpr size_t SIG_USER_INFO_SIGNATURE_OFFSET = 384;
constexpr size_t SIG_HEADER_SIGNATURE_OFFSET = 512;
constexpr size_t SIG_FIXED_SIZE = 640;                 // then extra A, extra B, payload
constexpr size_t SIG_KEY_SIZE = 140;                   // DER PKCS#1 RSAPublicKey, 1024-bit
constexpr size_t SIG_SIGNATURE_SIZE = 128;
constexpr size_t SIG_DIGEST_SIZE = 32;                 // SHA-256
constexpr unsigned SIG_MAX_HEADER_VERSION = 256;

// Header bytes 16..31 (14 ASCII characters and two NULs) of a signature file whose
// header also binds its payload by SHA-256 (bytes 32..63). The format leaves these header
// bytes free and the header signature covers them, so older verifiers accept such files.
constexpr size_t SIG_PAYLOAD_MARKER_SIZE = 16;
inline constexpr char SIG_PAYLOAD_MARKER[SIG_PAYLOAD_MARKER_SIZE] = "payload-sha256\0";

// Verifies the parameter file at param_path (not null). The signature file's 640-byte
// fixed part is checked before the rest of it is read. Results:
//    0  verified;
//   -2  a file is not readable, cannot be opened, or is not a regular file (a FIFO is
//       never waited on);
//   -5  a file ended before its length was read;
//  -12  no memory;
//  -22  a file of 2 GiB or more, a signature file shorter than 640 bytes, a failed seek,
//       an unsupported header version, a failed signature, a size, CRC or digest that
//       does not match, a payload digest that is missing where the build requires it;
//   -1  a read failed (the read's own result);
//   the negative result of formatting the signature path.
// Writes its own Android log lines; leaves no file open and no buffer allocated.
[[nodiscard]] int smartpa_param_sig_check(const char* param_path);

// The same check; on 0, when verified is not null, it receives the parameter file's
// bytes that were hashed, so the caller can use exactly what was verified. On a failure
// verified is left as it was.
[[nodiscard]] int smartpa_param_sig_check(const char* param_path, VerifiedBytes* verified);

// 0 when signature is a valid RSASSA-PKCS1-v1_5 SHA-256 signature of message under the
// DER PKCS#1 RSAPublicKey key; -22 otherwise (null pointers and negative lengths
// included, with no log line).
[[nodiscard]] int smartpa_param_sig_output(const unsigned char* message, int message_length,
                                           const unsigned char* key, int key_length,
                                           const unsigned char* signature,
                                           int signature_length);

// CRC-32/MPEG-2 of size bytes: polynomial 0x04C11DB7, initial value 0xFFFFFFFF, not
// reflected, no final XOR.
[[nodiscard]] uint32_t smartpa_crc32_mpeg2(const unsigned char* data, size_t size);
