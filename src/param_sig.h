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

// Header bytes 64..143 of a signature file that says which product and which release it
// is for: the marker (12 ASCII characters and four NULs), the security version (uint32)
// and the product's name (up to 32 bytes, NUL-padded); bytes 116..143 stay zero. Like the
// payload digest, the scope lies in header bytes the format leaves free and the header
// signature covers. It means something only with the payload digest: without it the
// payload is bound by a CRC that anyone can restore.
constexpr size_t SIG_SCOPE_MARKER_OFFSET = 64;
constexpr size_t SIG_SCOPE_MARKER_SIZE = 16;
inline constexpr char SIG_SCOPE_MARKER[SIG_SCOPE_MARKER_SIZE] = "tuning-scope\0\0\0";
constexpr size_t SIG_SECURITY_VERSION_OFFSET = 80;
constexpr size_t SIG_PRODUCT_OFFSET = 84;
constexpr size_t SIG_PRODUCT_SIZE = 32;

// The certificate's key version (uint32 at 380, the user information's last free bytes),
// valid behind a marker in the label's last 16 bytes (224..239): a NUL, "key-version",
// four NULs. A label is text of up to 80 bytes padded with NULs, so no certificate made
// before holds a NUL followed by text there; a certificate without the marker has key
// version 0. Both lie under the root key's signature; a label beside the marker has 64
// bytes.
constexpr size_t SIG_KEY_VERSION_MARKER_OFFSET = 224;
constexpr size_t SIG_KEY_VERSION_MARKER_SIZE = 16;
inline constexpr char SIG_KEY_VERSION_MARKER[SIG_KEY_VERSION_MARKER_SIZE] = "\0key-version\0\0\0";
constexpr size_t SIG_KEY_VERSION_OFFSET = 380;

// A product's name: 1 to 32 letters, digits, '.', '_' or '-', so that it fits the header
// and reads plainly in a log line. A scope identifies its product by this name.
constexpr bool smartpa_is_product_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '_' || c == '-';
}

constexpr bool smartpa_is_product_name(const char* name) {
    size_t length = 0;
    for (; name[length] != '\0'; ++length) {
        if (!smartpa_is_product_char(name[length]) || length == SIG_PRODUCT_SIZE) return false;
    }
    return length > 0;
}

// A floor of a build's settings as the integrator writes it: 1 or more decimal digits whose
// value is at most 4294967295, read as decimal ("010" is ten); no sign, no blank, nothing
// else.
constexpr bool smartpa_is_floor_text(const char* text) {
    if (text[0] == '\0') return false;
    uint64_t value = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
        value = value * 10 + static_cast<uint64_t>(*text - '0');
        if (value > UINT32_MAX) return false;
    }
    return true;
}

// The value of a text smartpa_is_floor_text takes.
constexpr uint32_t smartpa_floor_value(const char* text) {
    uint32_t value = 0;
    for (; *text != '\0'; ++text) value = value * 10 + static_cast<uint32_t>(*text - '0');
    return value;
}

// What a signature file says it is for, from its header and its certificate.
struct SigScope {
    bool scoped = false;                      // the header carries the scope marker
    uint32_t security_version = 0;            // 0 when not scoped
    char product[SIG_PRODUCT_SIZE + 1] = {};  // "" for none; a byte no name holds reads '?'
    uint32_t key_version = 0;                 // the certificate's; 0 without its marker
};

// fixed_part: the 640 bytes of a signature file's fixed part.
[[nodiscard]] SigScope smartpa_read_scope(const unsigned char* fixed_part);

// What a build checks scopes against: its constants SMARTPA_PRODUCT,
// SMARTPA_MIN_SECURITY_VERSION, SMARTPA_MIN_KEY_VERSION and SMARTPA_ALLOW_UNSCOPED; the
// plug-in reads and writes no setting at run time.
struct ScopeSettings {
    const char* product = "";  // "" when the build names no product
    uint32_t min_security_version = 0;
    uint32_t min_key_version = 0;
    bool allow_unscoped = false;  // an unscoped file passes as security version 0, any product
};

[[nodiscard]] const ScopeSettings& smartpa_build_scope_settings();

// Everything a check judges a file by: the root key that vouches for user keys, whether a
// payload must be bound by SHA-256, and the scope rules. A build's own are its constants;
// a tool can judge by those another build's plug-in records in its file, or by another
// root key (a release checked for a product's plug-in).
struct SigCheckSettings {
    const unsigned char* root_key = nullptr;  // SIG_KEY_SIZE bytes, DER PKCS#1 RSAPublicKey
    bool require_payload_digest = false;
    ScopeSettings scope;
};

// The build's own: its root key, SMARTPA_REQUIRE_PAYLOAD_DIGEST and its scope settings.
[[nodiscard]] const SigCheckSettings& smartpa_build_check_settings();

// The scope rules, on a fixed part whose signatures are verified. 0 when it passes, and
// always when settings name no product and no floor (every file then loads as it did
// before scopes existed); otherwise -22 with one ERROR line naming the rule: a scope
// without the payload digest, no scope (unless allow_unscoped), another product, a
// security version or a key version below its floor.
[[nodiscard]] int smartpa_check_scope(const unsigned char* fixed_part,
                                      const ScopeSettings& settings);

// Verifies the parameter file at param_path (not null). The signature file's 640-byte
// fixed part is checked before the rest of it is read. Results:
//    0  verified;
//   -2  a file is not readable, cannot be opened, or is not a regular file (a FIFO is
//       never waited on);
//   -5  a file ended before its length was read;
//  -12  no memory;
//  -22  a file of 2 GiB or more, a signature file shorter than 640 bytes, a failed seek,
//       an unsupported header version, a failed signature, a size, CRC or digest that
//       does not match, a payload digest that is missing where the build requires it,
//       and, once every other step has passed, a scope that the build's settings refuse
//       (smartpa_check_scope);
//   -1  a read failed (the read's own result);
//   the negative result of formatting the signature path.
// Writes its own Android log lines; leaves no file open and no buffer allocated.
[[nodiscard]] int smartpa_param_sig_check(const char* param_path);

// The same check; on 0, when verified is not null, it receives the parameter file's
// bytes that were hashed, so the caller can use exactly what was verified. On a failure
// verified is left as it was.
[[nodiscard]] int smartpa_param_sig_check(const char* param_path, VerifiedBytes* verified);

// The same check with scope rules in place of the build's (its root key and payload
// setting kept), so that every product's rules can be tried in one build.
[[nodiscard]] int smartpa_param_sig_check(const char* param_path, VerifiedBytes* verified,
                                          const ScopeSettings& scope);

// The same check with every setting in place of the build's: as another build's plug-in
// checks the file.
[[nodiscard]] int smartpa_param_sig_check(const char* param_path, VerifiedBytes* verified,
                                          const SigCheckSettings& settings);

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
