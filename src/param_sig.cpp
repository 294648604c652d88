// Verification of a parameter file by its detached signature file.
#include "param_sig.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "little_endian.h"
#include "platform.h"

static_assert(sizeof(off_t) >= 8, "a file of 2 GiB or more must show its real length");

#ifdef SMARTPA_REQUIRE_PAYLOAD_DIGEST
constexpr bool kRequirePayloadDigest = SMARTPA_REQUIRE_PAYLOAD_DIGEST;
#else
constexpr bool kRequirePayloadDigest = false;
#endif

// The product settings: constants of the build, which the device's verified boot
// protects with the rest of the vendor image.
#ifdef SMARTPA_PRODUCT
constexpr char kProduct[] = SMARTPA_PRODUCT;
static_assert(kProduct[0] == '\0' || smartpa_is_product_name(kProduct),
              "SMARTPA_PRODUCT: 1 to 32 letters, digits, '.', '_' or '-'");
#else
constexpr char kProduct[] = "";
#endif
#ifdef SMARTPA_MIN_SECURITY_VERSION
constexpr unsigned long long kMinSecurityVersion = SMARTPA_MIN_SECURITY_VERSION;
#else
constexpr unsigned long long kMinSecurityVersion = 0;
#endif
#ifdef SMARTPA_MIN_KEY_VERSION
constexpr unsigned long long kMinKeyVersion = SMARTPA_MIN_KEY_VERSION;
#else
constexpr unsigned long long kMinKeyVersion = 0;
#endif
#ifdef SMARTPA_ALLOW_UNSCOPED
constexpr bool kAllowUnscoped = SMARTPA_ALLOW_UNSCOPED;
#else
constexpr bool kAllowUnscoped = false;
#endif
static_assert(kMinSecurityVersion <= UINT32_MAX && kMinKeyVersion <= UINT32_MAX,
              "the floors are unsigned 32-bit numbers");

#define SIG_LOG_DEBUG(...) __android_log_print(ANDROID_LOG_DEBUG, nullptr, __VA_ARGS__)
#define SIG_LOG_ERROR(...) __android_log_print(ANDROID_LOG_ERROR, nullptr, __VA_ARGS__)

namespace {

const unsigned char kRootPublicKey[] = {
#include "root_public_key.inc"
};
static_assert(sizeof(kRootPublicKey) == SIG_KEY_SIZE, "the root key is a 1024-bit RSAPublicKey");

constexpr char kOperation[] = "smartpa_param_sig_check";

// Lengths are handled as signed 32-bit values; anything longer is refused outright.
constexpr off_t kMaxFileLength = INT32_MAX;

constexpr uint32_t kCrcPolynomial = 0x04C11DB7;

constexpr std::array<uint32_t, 256> make_crc_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t index = 0; index < 256; ++index) {
        uint32_t crc = index << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ kCrcPolynomial : crc << 1;
        }
        table[index] = crc;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = make_crc_table();

constexpr uint32_t crc_step(uint32_t crc, unsigned char byte) {
    return kCrcTable[((crc >> 24) ^ byte) & 0xFF] ^ (crc << 8);
}

constexpr uint32_t crc_of_text(const char* text) {
    uint32_t crc = 0xFFFFFFFF;
    for (; *text != '\0'; ++text) crc = crc_step(crc, static_cast<unsigned char>(*text));
    return crc;
}
static_assert(crc_of_text("123456789") == 0x0376E6E7, "CRC-32/MPEG-2 check value");

// OpenSSL 3 deprecates the RSA-object calls in favour of EVP_PKEY; they are the calls
// that OpenSSL and BoringSSL, the device's libcrypto, both offer for a bare PKCS#1 key.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
RSA* decode_rsa_public_key(BIO* bio) { return d2i_RSAPublicKey_bio(bio, nullptr); }

int verify_rsa_sha256(const unsigned char* digest, const unsigned char* signature,
                      int signature_length, RSA* key) {
    return RSA_verify(NID_sha256, digest, SHA256_DIGEST_LENGTH, signature,
                      static_cast<unsigned>(signature_length), key);
}

void free_rsa(RSA* key) { RSA_free(key); }
#pragma GCC diagnostic pop

struct RsaDeleter {
    void operator()(RSA* key) const { free_rsa(key); }
};
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

struct FileDescriptor {
    int fd = -1;
    FileDescriptor() = default;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd >= 0) close(fd);
    }
};

// Reads length bytes, however many reads deliver them. 0 when all arrived; -1, the
// read's own result, when a read fails; -5 when the file ends first.
int read_whole(int fd, unsigned char* buffer, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t got = read(fd, buffer + done, length - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return static_cast<int>(got);
        }
        if (got == 0) return -5;
        done += static_cast<size_t>(got);
    }
    return 0;
}

// True when bytes begin with the size bytes of marker, NULs included.
bool has_marker(const unsigned char* bytes, const char* marker, size_t size) {
    return memcmp(bytes, marker, size) == 0;
}

// The CRC alone does not bind the payload to the signed header: four free payload bytes
// restore any CRC. A header that carries the payload's SHA-256 binds it for real.
int check_payload_binding(const unsigned char* header, const unsigned char* payload,
                          size_t payload_size, bool require_digest) {
    if (!has_marker(header + SIG_PAYLOAD_MARKER_OFFSET, SIG_PAYLOAD_MARKER,
                    SIG_PAYLOAD_MARKER_SIZE)) {
        if (require_digest) {
            SIG_LOG_ERROR("[smartpa_param]payload digest missing\n");
            return -22;
        }
        return 0;
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(payload, payload_size, digest);
    if (memcmp(digest, header + SIG_PAYLOAD_SHA256_OFFSET, sizeof(digest)) != 0) {
        SIG_LOG_ERROR("[smartpa_param]payload digest not match\n");
        return -22;
    }
    return 0;
}

// Opens path for reading only when it is a regular file: a FIFO, a device or a directory
// gives -1. Opening never blocks, so a FIFO without a writer cannot stall the check.
int open_regular_file(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

SigScope smartpa_read_scope(const unsigned char* fixed_part) {
    SigScope scope;
    if (has_marker(fixed_part + SIG_KEY_VERSION_MARKER_OFFSET, SIG_KEY_VERSION_MARKER,
                   SIG_KEY_VERSION_MARKER_SIZE)) {
        scope.key_version = load_le32(fixed_part + SIG_KEY_VERSION_OFFSET);
    }
    if (!has_marker(fixed_part + SIG_SCOPE_MARKER_OFFSET, SIG_SCOPE_MARKER,
                    SIG_SCOPE_MARKER_SIZE)) {
        return scope;
    }
    scope.scoped = true;
    scope.security_version = load_le32(fixed_part + SIG_SECURITY_VERSION_OFFSET);
    // Whatever the bytes, the name logged is printable and can equal no other name.
    for (size_t i = 0; i < SIG_PRODUCT_SIZE && fixed_part[SIG_PRODUCT_OFFSET + i] != 0; ++i) {
        const char c = static_cast<char>(fixed_part[SIG_PRODUCT_OFFSET + i]);
        scope.product[i] = smartpa_is_product_char(c) ? c : '?';
    }
    return scope;
}

const ScopeSettings& smartpa_build_scope_settings() { return smartpa_build_check_settings().scope; }

const SigCheckSettings& smartpa_build_check_settings() {
    static constexpr SigCheckSettings kSettings = {
        kRootPublicKey,
        kRequirePayloadDigest,
        {kProduct, static_cast<uint32_t>(kMinSecurityVersion), static_cast<uint32_t>(kMinKeyVersion),
         kAllowUnscoped}};
    return kSettings;
}

int smartpa_check_scope(const unsigned char* fixed_part, const ScopeSettings& settings) {
    const bool product_given = settings.product[0] != '\0';
    if (!product_given && settings.min_security_version == 0 && settings.min_key_version == 0) {
        return 0;
    }
    const SigScope scope = smartpa_read_scope(fixed_part);
    if (scope.scoped && !has_marker(fixed_part + SIG_PAYLOAD_MARKER_OFFSET, SIG_PAYLOAD_MARKER,
                                    SIG_PAYLOAD_MARKER_SIZE)) {
        SIG_LOG_ERROR("[smartpa_param]scope without payload digest\n");
        return -22;
    }
    if (!scope.scoped && !settings.allow_unscoped) {
        SIG_LOG_ERROR("[smartpa_param]scope missing\n");
        return -22;
    }
    // An unscoped file names no product to compare: only a transition build takes one.
    if (product_given && scope.scoped && strcmp(scope.product, settings.product) != 0) {
        SIG_LOG_ERROR("[smartpa_param]scope product not match [%s], build [%s]\n", scope.product,
                      settings.product);
        return -22;
    }
    if (scope.security_version < settings.min_security_version) {
        SIG_LOG_ERROR("[smartpa_param]security version too old [%u], floor [%u]\n",
                      scope.security_version, settings.min_security_version);
        return -22;
    }
    if (scope.key_version < settings.min_key_version) {
        SIG_LOG_ERROR("[smartpa_param]key version too old [%u], floor [%u]\n", scope.key_version,
                      settings.min_key_version);
        return -22;
    }
    return 0;
}

uint32_t smartpa_crc32_mpeg2(const unsigned char* data, size_t size) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < size; ++i) crc = crc_step(crc, data[i]);
    return crc;
}

int smartpa_param_sig_output(const unsigned char* message, int message_length,
                             const unsigned char* key, int key_length,
                             const unsigned char* signature, int signature_length) {
    if (message == nullptr || key == nullptr || signature == nullptr) return -22;
    // A negative length would be taken as a huge one, or for the key as "up to a NUL".
    if (message_length < 0 || key_length < 0 || signature_length < 0) return -22;

    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(message, static_cast<size_t>(message_length), digest);

    // Declared in the reverse of their release order: the key object, then the BIO.
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(key, key_length));
    if (!bio) {
        SIG_LOG_ERROR("[smartpa_param]bio pub_key fail\n");
        return -22;
    }
    std::unique_ptr<RSA, RsaDeleter> rsa(decode_rsa_public_key(bio.get()));
    if (!rsa) {
        SIG_LOG_ERROR("[smartpa_param]pub_key fail\n");
        return -22;
    }
    const int result = verify_rsa_sha256(digest, signature, signature_length, rsa.get());
    if (result <= 0) {
        SIG_LOG_ERROR("[smartpa_param]rsa_verify result [%d]\n", result);
        return -22;
    }
    return 0;
}

int smartpa_param_sig_check(const char* param_path) {
    return smartpa_param_sig_check(param_path, nullptr);
}

int smartpa_param_sig_check(const char* param_path, VerifiedBytes* verified) {
    return smartpa_param_sig_check(param_path, verified, smartpa_build_check_settings());
}

int smartpa_param_sig_check(const char* param_path, VerifiedBytes* verified,
                            const ScopeSettings& scope) {
    SigCheckSettings settings = smartpa_build_check_settings();
    settings.scope = scope;
    return smartpa_param_sig_check(param_path, verified, settings);
}

int smartpa_param_sig_check(const char* param_path, VerifiedBytes* verified,
                            const SigCheckSettings& settings) {
    SIG_LOG_DEBUG("[smartpa_param]%s ++\n", kOperation);
    SIG_LOG_DEBUG("[smartpa_param]file path = %s\n", param_path);

    // The whole path and ".sig", however long: a cut name could name another file.
    const size_t sig_path_size = strlen(param_path) + sizeof(".sig");
    std::unique_ptr<char[], FreeDeleter> sig_path(static_cast<char*>(malloc(sig_path_size)));
    if (!sig_path) return -12;
    const int formatted = snprintf(sig_path.get(), sig_path_size, "%s.sig", param_path);
    if (formatted < 0) return formatted;

    if (access(sig_path.get(), R_OK) != 0 || access(param_path, R_OK) != 0) {
        SIG_LOG_ERROR("[smartpa_param]sig or param file not exist\n");
        return -2;
    }

    // Declared in the reverse of their release order: the parameter file is closed first,
    // then the buffer in hand is released, then the signature file is closed.
    FileDescriptor sig_file;
    std::unique_ptr<unsigned char[], FreeDeleter> buffer;
    FileDescriptor param_file;

    sig_file.fd = open_regular_file(sig_path.get());
    if (sig_file.fd < 0) {
        SIG_LOG_ERROR("[smartpa_param]could open param sig file\n");
        return -2;
    }
    const off_t sig_length = lseek(sig_file.fd, 0, SEEK_END);
    if (sig_length < static_cast<off_t>(SIG_FIXED_SIZE) || sig_length > kMaxFileLength) {
        SIG_LOG_ERROR("[smartpa_param]param sig size less than header\n");
        return -22;
    }
    if (lseek(sig_file.fd, 0, SEEK_SET) < 0) {
        SIG_LOG_ERROR("[smartpa_param]seek set fail\n");
        return -22;
    }
    // The fixed part is checked before the rest is read: an unsigned file costs 640
    // bytes, whatever its length.
    unsigned char sig[SIG_FIXED_SIZE];
    int rc = read_whole(sig_file.fd, sig, sizeof(sig));
    if (rc < 0) {
        SIG_LOG_ERROR("[smartpa_param]%s read msg failed\n", kOperation);
        return rc;
    }
    if (load_le16(sig + SIG_HEADER_VERSION_OFFSET) > SIG_MAX_HEADER_VERSION) {
        SIG_LOG_ERROR("[smartpa_param]not supported header version\n");
        return -22;
    }
    rc = smartpa_param_sig_output(sig + SIG_USER_INFO_OFFSET, SIG_USER_INFO_SIZE, settings.root_key,
                                  SIG_KEY_SIZE, sig + SIG_USER_INFO_SIGNATURE_OFFSET,
                                  SIG_SIGNATURE_SIZE);
    if (rc < 0) {
        SIG_LOG_ERROR("[smartpa_param]user info sig fail\n");
        return rc;
    }
    rc = smartpa_param_sig_output(sig, SIG_HEADER_SIZE, sig + SIG_USER_KEY_OFFSET, SIG_KEY_SIZE,
                                  sig + SIG_HEADER_SIGNATURE_OFFSET, SIG_SIGNATURE_SIZE);
    if (rc < 0) {
        SIG_LOG_ERROR("[smartpa_param]user info sig fail\n");
        return rc;
    }

    const uint32_t total_size = load_le32(sig + SIG_TOTAL_SIZE_OFFSET);
    const uint32_t extra_a_size = load_le32(sig + SIG_EXTRA_A_SIZE_OFFSET);
    const uint32_t extra_b_size = load_le32(sig + SIG_EXTRA_B_SIZE_OFFSET);
    const uint32_t payload_size = load_le32(sig + SIG_PAYLOAD_SIZE_OFFSET);
    // Summed in 64 bits: sizes from the file cannot wrap round onto total_size.
    const uint64_t layout_size = uint64_t{SIG_FIXED_SIZE} + extra_a_size + extra_b_size +
                                 payload_size;
    if (payload_size < SIG_DIGEST_SIZE || total_size != static_cast<uint64_t>(sig_length) ||
        layout_size != total_size) {
        SIG_LOG_ERROR("[smartpa_param]data size is not match\n");
        return -22;
    }

    // The extra areas and the payload; the sizes above make this at least 32 bytes.
    const size_t rest_length = static_cast<size_t>(sig_length) - SIG_FIXED_SIZE;
    buffer.reset(static_cast<unsigned char*>(malloc(rest_length)));
    if (!buffer) {
        SIG_LOG_ERROR("[smartpa_param]alloc msg buffer fail\n");
        return -12;
    }
    rc = read_whole(sig_file.fd, buffer.get(), rest_length);
    if (rc < 0) {
        SIG_LOG_ERROR("[smartpa_param]%s read msg failed\n", kOperation);
        return rc;
    }
    const unsigned char* payload = buffer.get() + extra_a_size + extra_b_size;
    if (smartpa_crc32_mpeg2(payload, payload_size) != load_le32(sig + SIG_PAYLOAD_CRC_OFFSET)) {
        SIG_LOG_ERROR("[smartpa_param]data crc is not match\n");
        return -22;
    }
    rc = check_payload_binding(sig, payload, payload_size, settings.require_payload_digest);
    if (rc < 0) return rc;
    unsigned char param_digest[SIG_DIGEST_SIZE];
    memcpy(param_digest, payload, sizeof(param_digest));

    param_file.fd = open_regular_file(param_path);
    if (param_file.fd < 0) {
        SIG_LOG_ERROR("[smartpa_param]open param file fail\n");
        return -2;
    }
    const off_t param_length = lseek(param_file.fd, 0, SEEK_END);
    if (param_length < 0 || param_length > kMaxFileLength) {
        SIG_LOG_ERROR("[smartpa_param]%s seek end fail\n", kOperation);
        return -22;
    }
    // Only one file's contents are held at a time.
    buffer.reset();
    // malloc(0) may give null, yet an empty parameter file is one to verify.
    buffer.reset(static_cast<unsigned char*>(
        malloc(param_length > 0 ? static_cast<size_t>(param_length) : 1)));
    if (!buffer) {
        SIG_LOG_ERROR("[smartpa_param]alloc param msg buffer fail\n");
        return -12;
    }
    if (lseek(param_file.fd, 0, SEEK_SET) < 0) {
        SIG_LOG_ERROR("[smartpa_param]%s seek set fail\n", kOperation);
        return -22;
    }
    rc = read_whole(param_file.fd, buffer.get(), static_cast<size_t>(param_length));
    if (rc < 0) {
        SIG_LOG_ERROR("[smartpa_param]%s read msg failed\n", kOperation);
        return rc;
    }
    SIG_LOG_DEBUG("[smartpa_param]%s read msg successfully, ret = %d\n", kOperation,
                  static_cast<int>(param_length));

    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(buffer.get(), static_cast<size_t>(param_length), digest);
    if (memcmp(digest, param_digest, sizeof(digest)) != 0) {
        SIG_LOG_ERROR("[smartpa_param]param digest not match\n");
        return -22;
    }
    // Last, so that every file refused before scopes existed keeps its lines and code.
    rc = smartpa_check_scope(sig, settings.scope);
    if (rc < 0) return rc;

    SIG_LOG_DEBUG("[smartpa_param]%s --\n", kOperation);
    if (verified != nullptr) {
        verified->data = std::move(buffer);
        verified->size = static_cast<size_t>(param_length);
    }
    return 0;
}
