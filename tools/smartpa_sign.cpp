// smartpa-sign: makes the keys, user certificates and signature files that the plug-in
// accepts, and checks a tuning file the way the plug-in does.
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "param_sig.h"
#include "platform.h"

namespace {

enum Exit { kOk = 0, kBadUsage = 1, kFailed = 2, kNotVerified = 3 };

constexpr size_t kLabelSize = 80;  // user_info bytes before the user key
constexpr size_t kCertSize = SIG_USER_INFO_SIZE + SIG_SIGNATURE_SIZE;
constexpr uint32_t kDefaultHeaderVersion = 1;

const char kMainUsage[] =
    "usage: smartpa-sign COMMAND [OPTION...] [ARGUMENT]\n"
    "\n"
    "Makes what a tuning team needs so that the plug-in accepts its tuning files.\n"
    "\n"
    "  keygen   make a 1024-bit RSA key pair (exponent 65537)\n"
    "  cert     sign a user's public key with the root key: the user certificate\n"
    "  sign     write PARAM.sig, the signature file of the parameter file PARAM\n"
    "  verify   check PARAM and PARAM.sig as the plug-in does\n"
    "  show     print the header fields of a signature file\n"
    "\n"
    "'smartpa-sign COMMAND --help' describes a command. Exit status: 0 done (verified);\n"
    "1 bad usage; 2 an input could not be used or an output not written; 3 not verified.\n";

const char kKeygenUsage[] =
    "usage: smartpa-sign keygen --out KEY.pem [--public KEY.der]\n"
    "\n"
    "Makes a new 1024-bit RSA key with public exponent 65537 and writes it to KEY.pem as\n"
    "'openssl genrsa 1024' does (PEM, PKCS#8), readable by its owner only. An existing\n"
    "file is never overwritten, and when either file cannot be written neither is left.\n"
    "\n"
    "  --out KEY.pem      the private key; keep it secret\n"
    "  --public KEY.der   also write the public key as a 140-byte DER PKCS#1\n"
    "                     RSAPublicKey: the form the build setting\n"
    "                     SMARTPA_ROOT_PUBLIC_KEY takes for a root key\n";

const char kCertUsage[] =
    "usage: smartpa-sign cert --root-key ROOT.pem --user-key USER --out USER.cert\n"
    "                         [--label TEXT]\n"
    "\n"
    "The root key holder vouches for a user key: writes the 352-byte user certificate,\n"
    "the 224 bytes of user information (label and user public key) followed by their\n"
    "signature by the root key.\n"
    "\n"
    "  --root-key ROOT.pem  the root private key (PEM)\n"
    "  --user-key USER      the user's public key: DER PKCS#1 RSAPublicKey (keygen\n"
    "                       --public), PEM public key ('openssl rsa -pubout'), or the\n"
    "                       user's private key (PEM), of which only the public half is used\n"
    "  --out USER.cert      the certificate to write (replaced if it exists, unless it is\n"
    "                       one of the keys)\n"
    "  --label TEXT         up to 80 bytes of text kept in the certificate, e.g. the\n"
    "                       team's name; the plug-in does not read it\n";

const char kSignUsage[] =
    "usage: smartpa-sign sign --user-key USER.pem --cert USER.cert [OPTION...] PARAM\n"
    "\n"
    "The user key holder signs the parameter file PARAM: writes its signature file,\n"
    "PARAM.sig. Its header, signed with the user key, binds the payload (the SHA-256 of\n"
    "PARAM) by CRC-32 and by SHA-256.\n"
    "\n"
    "  --user-key USER.pem  the user private key (PEM)\n"
    "  --cert USER.cert     the certificate of that key, made by 'smartpa-sign cert'\n"
    "  --out FILE           where to write (default PARAM.sig, replaced if it exists,\n"
    "                       unless it is one of the inputs)\n"
    "  --extra-a FILE       bytes for extra area A (default none); not checked by the plug-in\n"
    "  --extra-b FILE       bytes for extra area B (default none); not checked by the plug-in\n"
    "  --header-version N   0 to 256 (default 1)\n";

const char kVerifyUsage[] =
    "usage: smartpa-sign verify [--verbose] PARAM\n"
    "\n"
    "Runs the plug-in's own check of PARAM and PARAM.sig, with the root public key built\n"
    "into this program (the one built into the plug-in of the same build), and prints\n"
    "the outcome; when the check fails, the plug-in's messages of the failing step.\n"
    "Exit status 0 only when PARAM is verified.\n"
    "\n"
    "  --verbose   print every log line of the check\n";

const char kShowUsage[] =
    "usage: smartpa-sign show FILE.sig\n"
    "\n"
    "Prints the header fields of a signature file. Checks nothing: use 'verify' for that.\n";

struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using Bytes = std::vector<unsigned char>;

void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
void fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fputs("smartpa-sign: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
}

// Options of one command: "--name VALUE" pairs, flags, and at most one argument.
struct Options {
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<std::string> flags;
    std::vector<std::string> arguments;
    bool help = false;

    const std::string* value(const char* name) const {
        for (const auto& entry : values) {
            if (entry.first == name) return &entry.second;
        }
        return nullptr;
    }
    bool flag(const char* name) const {
        for (const auto& entry : flags) {
            if (entry == name) return true;
        }
        return false;
    }
};

// False, with a message, on an option the command does not know, a repeated option or
// a missing value.
bool parse_options(int argc, char** argv, const std::vector<std::string>& value_names,
                   const std::vector<std::string>& flag_names, Options* options) {
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            options->help = true;
        } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            const std::string name = arg.substr(2);
            bool known_value = false;
            for (const auto& known : value_names) known_value = known_value || known == name;
            bool known_flag = false;
            for (const auto& known : flag_names) known_flag = known_flag || known == name;
            if (!known_value && !known_flag) {
                fail("unknown option %s", arg.c_str());
                return false;
            }
            if (options->value(name.c_str()) != nullptr || options->flag(name.c_str())) {
                fail("option %s given twice", arg.c_str());
                return false;
            }
            if (known_flag) {
                options->flags.push_back(name);
            } else if (i + 1 >= argc) {
                fail("option %s needs a value", arg.c_str());
                return false;
            } else {
                options->values.emplace_back(name, argv[++i]);
            }
        } else {
            options->arguments.push_back(arg);
        }
    }
    return true;
}

// Each missing option is named; false when one is.
bool require(const Options& options, const std::vector<const char*>& names) {
    bool all = true;
    for (const char* name : names) {
        if (options.value(name) == nullptr) {
            fail("missing option --%s", name);
            all = false;
        }
    }
    return all;
}

bool read_file(const std::string& path, Bytes* bytes) {
    std::unique_ptr<FILE, FileCloser> file(fopen(path.c_str(), "rb"));
    if (!file) {
        fail("cannot open %s: %s", path.c_str(), strerror(errno));
        return false;
    }
    bytes->clear();
    unsigned char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), file.get())) > 0) {
        if (bytes->size() + got > static_cast<size_t>(INT32_MAX)) {
            fail("%s is 2 GiB or more", path.c_str());
            return false;
        }
        bytes->insert(bytes->end(), chunk, chunk + got);
    }
    if (ferror(file.get())) {
        fail("cannot read %s", path.c_str());
        return false;
    }
    return true;
}

// A file this run creates: closed, and removed again unless kept, on every path, so that
// a failed command leaves no half result behind.
struct NewFile {
    std::string path;
    int fd = -1;
    bool keep = false;
    ~NewFile() {
        if (fd >= 0) close(fd);
        if (!keep && !path.empty()) unlink(path.c_str());
    }
};

// Creates path, never over an existing file nor through a symbolic link left there.
bool create_new_file(const std::string& path, mode_t mode, NewFile* file) {
    file->fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (file->fd < 0) {
        if (errno == EEXIST) {
            fail("%s exists; not overwritten", path.c_str());
        } else {
            fail("cannot create %s: %s", path.c_str(), strerror(errno));
        }
        return false;
    }
    file->path = path;
    return true;
}

bool write_all(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Closes the file, reporting a failed close: the last of the bytes may be lost there.
bool close_new_file(NewFile* file) {
    const int fd = file->fd;
    file->fd = -1;
    return close(fd) == 0;
}

// Writes bytes to path through a temporary file beside it, renamed over path once
// complete: a write that fails midway leaves whatever path held before.
bool replace_file(const std::string& path, const Bytes& bytes) {
    std::string temporary = path + ".XXXXXX";
    NewFile file;
    file.fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (file.fd < 0) {
        fail("cannot write %s: %s", path.c_str(), strerror(errno));
        return false;
    }
    file.path = temporary;
    // mkstemp makes the file readable by its owner only; what is written here is public
    // and gets the mode a plain create would give it.
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(file.fd, 0666 & ~mask) != 0 || !write_all(file.fd, bytes.data(), bytes.size()) ||
        fsync(file.fd) != 0 || !close_new_file(&file) ||
        rename(temporary.c_str(), path.c_str()) != 0) {
        fail("cannot write %s: %s", path.c_str(), strerror(errno));
        return false;
    }
    file.keep = true;
    return true;
}

struct Input {
    const char* role;         // as the command's usage names it
    const std::string* path;  // null when the option is not given
};

// False, with a message, when output is an existing file that an input of the command
// also is, by whatever path: writing the output would destroy that input.
bool output_is_no_input(const std::string& output, const std::vector<Input>& inputs) {
    struct stat output_info;
    if (stat(output.c_str(), &output_info) != 0) return true;
    for (const Input& input : inputs) {
        struct stat input_info;
        if (input.path != nullptr && stat(input.path->c_str(), &input_info) == 0 &&
            input_info.st_dev == output_info.st_dev && input_info.st_ino == output_info.st_ino) {
            fail("%s is the same file as the input %s (%s); not overwritten", output.c_str(),
                 input.role, input.path->c_str());
            return false;
        }
    }
    return true;
}

// The SHA-256 of a whole file, read piece by piece. False when it cannot be read or is
// 2 GiB or more, which the plug-in refuses.
bool hash_file(const std::string& path, unsigned char digest[SHA256_DIGEST_LENGTH]) {
    std::unique_ptr<FILE, FileCloser> file(fopen(path.c_str(), "rb"));
    if (!file) {
        fail("cannot open %s: %s", path.c_str(), strerror(errno));
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, MdContextDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        fail("cannot hash %s", path.c_str());
        return false;
    }
    unsigned char chunk[65536];
    uint64_t length = 0;
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), file.get())) > 0) {
        length += got;
        EVP_DigestUpdate(context.get(), chunk, got);
    }
    if (ferror(file.get())) {
        fail("cannot read %s", path.c_str());
        return false;
    }
    if (length > static_cast<uint64_t>(INT32_MAX)) {
        fail("%s is 2 GiB or more: the plug-in refuses such files", path.c_str());
        return false;
    }
    unsigned int digest_length = 0;
    return EVP_DigestFinal_ex(context.get(), digest, &digest_length) == 1;
}

// The public half of key as DER PKCS#1 RSAPublicKey, when it has the one shape the
// format holds: 1024-bit modulus, exponent 65537, 140 bytes.
bool public_key_der(EVP_PKEY* key, const std::string& name, Bytes* der) {
    static const unsigned char kHead[] = {0x30, 0x81, 0x89, 0x02, 0x81, 0x81, 0x00};
    static const unsigned char kTail[] = {0x02, 0x03, 0x01, 0x00, 0x01};
    if (EVP_PKEY_id(key) != EVP_PKEY_RSA) {
        fail("%s is not an RSA key", name.c_str());
        return false;
    }
    unsigned char* encoded = nullptr;
    const int length = i2d_PublicKey(key, &encoded);
    if (length > 0) der->assign(encoded, encoded + length);
    OPENSSL_free(encoded);
    if (EVP_PKEY_bits(key) != 1024 || der->size() != SIG_KEY_SIZE ||
        memcmp(der->data(), kHead, sizeof(kHead)) != 0 ||
        memcmp(der->data() + SIG_KEY_SIZE - sizeof(kTail), kTail, sizeof(kTail)) != 0) {
        fail("%s is not a 1024-bit RSA key with exponent 65537, the only keys the format holds",
             name.c_str());
        return false;
    }
    return true;
}

Pkey read_private_key(const std::string& path) {
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_file(path.c_str(), "r"));
    if (!bio) {
        fail("cannot open %s", path.c_str());
        return nullptr;
    }
    Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key) fail("%s holds no PEM private key", path.c_str());
    return key;
}

// A public key in any of the forms the cert command's help lists.
Pkey read_public_key(const std::string& path) {
    Bytes bytes;
    if (!read_file(path, &bytes)) return nullptr;
    const unsigned char* cursor = bytes.data();
    Pkey key(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &cursor, static_cast<long>(bytes.size())));
    if (key && cursor == bytes.data() + bytes.size()) return key;
    key.reset();
    const int size = static_cast<int>(bytes.size());
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(bytes.data(), size));
    if (bio) key.reset(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (key) return key;
    bio.reset(BIO_new_mem_buf(bytes.data(), size));
    if (bio) key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key) {
        fail("%s holds no RSA public key (DER PKCS#1 or PEM) nor PEM private key", path.c_str());
    }
    return key;
}

// RSASSA-PKCS1-v1_5 with SHA-256, as the plug-in verifies.
bool sign_sha256(EVP_PKEY* key, const unsigned char* message, size_t length, unsigned char* out) {
    std::unique_ptr<EVP_MD_CTX, MdContextDeleter> context(EVP_MD_CTX_new());
    size_t signature_length = SIG_SIGNATURE_SIZE;
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestSign(context.get(), out, &signature_length, message, length) != 1 ||
        signature_length != SIG_SIGNATURE_SIZE) {
        fail("signing failed");
        return false;
    }
    return true;
}

void store_le(unsigned char* bytes, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t load_le(const unsigned char* bytes, int width) {
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

std::string hex(const unsigned char* bytes, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 15]);
    }
    return text;
}

bool parse_header_version(const std::string& text, uint32_t* version) {
    if (text.empty() || text.size() > 3) return false;
    uint32_t value = 0;
    for (char c : text) {
        if (!isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > SIG_MAX_HEADER_VERSION) return false;
    *version = value;
    return true;
}

int run_keygen(const Options& options) {
    if (!require(options, {"out"}) || !options.arguments.empty()) {
        if (!options.arguments.empty()) fail("keygen takes no argument");
        return kBadUsage;
    }
    const std::string& out = *options.value("out");
    const std::string* public_out = options.value("public");
    if (public_out != nullptr && *public_out == out) {
        fail("--out and --public name the same file %s; nothing written", out.c_str());
        return kFailed;
    }

    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* made = nullptr;
    // Both libraries make the public exponent 65537 unless told otherwise.
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), 1024) != 1 ||
        EVP_PKEY_keygen(context.get(), &made) != 1) {
        fail("key generation failed");
        return kFailed;
    }
    Pkey key(made);
    Bytes der;
    if (!public_key_der(key.get(), "the new key", &der)) return kFailed;

    // Both files are created before either is written; if either cannot be made whole,
    // neither is left.
    NewFile private_file, public_file;
    if (!create_new_file(out, 0600, &private_file) ||
        (public_out != nullptr && !create_new_file(*public_out, 0644, &public_file))) {
        return kFailed;
    }
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_fd(private_file.fd, BIO_NOCLOSE));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                         nullptr) != 1 ||
        BIO_flush(bio.get()) != 1 || !close_new_file(&private_file)) {
        fail("cannot write %s", out.c_str());
        return kFailed;
    }
    if (public_out != nullptr &&
        (!write_all(public_file.fd, der.data(), der.size()) || !close_new_file(&public_file))) {
        fail("cannot write %s: %s", public_out->c_str(), strerror(errno));
        return kFailed;
    }
    private_file.keep = true;
    public_file.keep = true;
    printf("wrote %s (1024-bit RSA private key; keep it secret)\n", out.c_str());
    if (public_out != nullptr) {
        printf("wrote %s (public key, DER PKCS#1 RSAPublicKey, 140 bytes)\n", public_out->c_str());
    }
    unsigned char fingerprint[SHA256_DIGEST_LENGTH];
    SHA256(der.data(), der.size(), fingerprint);
    printf("public key sha256: %s\n", hex(fingerprint, sizeof(fingerprint)).c_str());
    return kOk;
}

int run_cert(const Options& options) {
    if (!require(options, {"root-key", "user-key", "out"}) || !options.arguments.empty()) {
        if (!options.arguments.empty()) fail("cert takes no argument");
        return kBadUsage;
    }
    const std::string* label = options.value("label");
    if (label != nullptr && label->size() > kLabelSize) {
        fail("--label is longer than %zu bytes", kLabelSize);
        return kBadUsage;
    }
    if (!output_is_no_input(*options.value("out"), {{"--root-key", options.value("root-key")},
                                                    {"--user-key", options.value("user-key")}})) {
        return kFailed;
    }
    Pkey root = read_private_key(*options.value("root-key"));
    if (!root) return kFailed;
    Bytes root_der;
    if (!public_key_der(root.get(), *options.value("root-key"), &root_der)) return kFailed;
    Pkey user = read_public_key(*options.value("user-key"));
    if (!user) return kFailed;
    Bytes user_der;
    if (!public_key_der(user.get(), *options.value("user-key"), &user_der)) return kFailed;

    Bytes cert(kCertSize, 0);
    if (label != nullptr) memcpy(cert.data(), label->data(), label->size());
    memcpy(cert.data() + kLabelSize, user_der.data(), SIG_KEY_SIZE);
    if (!sign_sha256(root.get(), cert.data(), SIG_USER_INFO_SIZE,
                     cert.data() + SIG_USER_INFO_SIZE)) {
        return kFailed;
    }
    if (!replace_file(*options.value("out"), cert)) return kFailed;
    unsigned char fingerprint[SHA256_DIGEST_LENGTH];
    SHA256(user_der.data(), user_der.size(), fingerprint);
    printf("wrote %s (user certificate, %zu bytes)\n", options.value("out")->c_str(), kCertSize);
    printf("user key sha256: %s\n", hex(fingerprint, sizeof(fingerprint)).c_str());
    SHA256(root_der.data(), root_der.size(), fingerprint);
    printf("root key sha256: %s\n", hex(fingerprint, sizeof(fingerprint)).c_str());
    return kOk;
}

int run_sign(const Options& options) {
    if (!require(options, {"user-key", "cert"}) || options.arguments.size() != 1) {
        if (options.arguments.size() != 1) fail("sign takes one parameter file");
        return kBadUsage;
    }
    const std::string& param_path = options.arguments[0];
    const std::string out = options.value("out") != nullptr ? *options.value("out")
                                                             : param_path + ".sig";
    uint32_t header_version = kDefaultHeaderVersion;
    if (options.value("header-version") != nullptr &&
        !parse_header_version(*options.value("header-version"), &header_version)) {
        fail("--header-version must be a number from 0 to %u", SIG_MAX_HEADER_VERSION);
        return kBadUsage;
    }

    if (!output_is_no_input(out, {{"--user-key", options.value("user-key")},
                                  {"--cert", options.value("cert")},
                                  {"--extra-a", options.value("extra-a")},
                                  {"--extra-b", options.value("extra-b")},
                                  {"PARAM", &param_path}})) {
        return kFailed;
    }

    Pkey user = read_private_key(*options.value("user-key"));
    if (!user) return kFailed;
    Bytes user_der;
    if (!public_key_der(user.get(), *options.value("user-key"), &user_der)) return kFailed;
    Bytes cert;
    if (!read_file(*options.value("cert"), &cert)) return kFailed;
    if (cert.size() != kCertSize) {
        fail("%s is not a user certificate (%zu bytes, not %zu)", options.value("cert")->c_str(),
             cert.size(), kCertSize);
        return kFailed;
    }
    if (memcmp(cert.data() + kLabelSize, user_der.data(), SIG_KEY_SIZE) != 0) {
        fail("%s certifies another key than %s", options.value("cert")->c_str(),
             options.value("user-key")->c_str());
        return kFailed;
    }
    Bytes extra_a, extra_b;
    if (options.value("extra-a") != nullptr && !read_file(*options.value("extra-a"), &extra_a)) {
        return kFailed;
    }
    if (options.value("extra-b") != nullptr && !read_file(*options.value("extra-b"), &extra_b)) {
        return kFailed;
    }
    unsigned char param_digest[SHA256_DIGEST_LENGTH];
    if (!hash_file(param_path, param_digest)) return kFailed;

    const uint64_t total = uint64_t{SIG_FIXED_SIZE} + extra_a.size() + extra_b.size() +
                           SIG_DIGEST_SIZE;
    if (total > static_cast<uint64_t>(INT32_MAX)) {
        fail("the signature file would be 2 GiB or more: the plug-in refuses such files");
        return kFailed;
    }
    Bytes sig(SIG_FIXED_SIZE, 0);
    sig.insert(sig.end(), extra_a.begin(), extra_a.end());
    sig.insert(sig.end(), extra_b.begin(), extra_b.end());
    sig.insert(sig.end(), param_digest, param_digest + sizeof(param_digest));
    const unsigned char* payload = sig.data() + sig.size() - SIG_DIGEST_SIZE;

    store_le(&sig[SIG_HEADER_VERSION_OFFSET], header_version, 2);
    store_le(&sig[SIG_TOTAL_SIZE_OFFSET], static_cast<uint32_t>(total), 4);
    memcpy(&sig[SIG_PAYLOAD_MARKER_OFFSET], SIG_PAYLOAD_MARKER, SIG_PAYLOAD_MARKER_SIZE);
    SHA256(payload, SIG_DIGEST_SIZE, &sig[SIG_PAYLOAD_SHA256_OFFSET]);
    store_le(&sig[SIG_EXTRA_A_SIZE_OFFSET], static_cast<uint32_t>(extra_a.size()), 4);
    store_le(&sig[SIG_EXTRA_B_SIZE_OFFSET], static_cast<uint32_t>(extra_b.size()), 4);
    store_le(&sig[SIG_PAYLOAD_SIZE_OFFSET], SIG_DIGEST_SIZE, 4);
    store_le(&sig[SIG_PAYLOAD_CRC_OFFSET], smartpa_crc32_mpeg2(payload, SIG_DIGEST_SIZE), 4);
    memcpy(&sig[SIG_USER_INFO_OFFSET], cert.data(), kCertSize);  // user_info and its signature
    if (!sign_sha256(user.get(), sig.data(), SIG_HEADER_SIZE, &sig[SIG_HEADER_SIGNATURE_OFFSET])) {
        return kFailed;
    }
    if (!replace_file(out, sig)) return kFailed;
    printf("wrote %s (%zu bytes) for %s\n", out.c_str(), sig.size(), param_path.c_str());
    return kOk;
}

struct CapturedLine {
    int priority;
    std::string text;
};

std::vector<CapturedLine>& captured_lines() {
    static std::vector<CapturedLine> lines;
    return lines;
}

std::string without_newline(const std::string& text) {
    return text.substr(0, text.find_last_not_of('\n') + 1);
}

// True when the signature file's header carries the payload's SHA-256.
bool has_payload_marker(const std::string& sig_path) {
    std::unique_ptr<FILE, FileCloser> file(fopen(sig_path.c_str(), "rb"));
    unsigned char head[SIG_PAYLOAD_MARKER_OFFSET + SIG_PAYLOAD_MARKER_SIZE];
    return file && fread(head, 1, sizeof(head), file.get()) == sizeof(head) &&
           memcmp(head + SIG_PAYLOAD_MARKER_OFFSET, SIG_PAYLOAD_MARKER,
                  SIG_PAYLOAD_MARKER_SIZE) == 0;
}

int run_verify(const Options& options) {
    if (options.arguments.size() != 1) {
        fail("verify takes one parameter file");
        return kBadUsage;
    }
    const std::string& param_path = options.arguments[0];
    captured_lines().clear();
    const int rc = smartpa_param_sig_check(param_path.c_str());
    if (rc != 0) {
        printf("%s: NOT verified (code %d)\n", param_path.c_str(), rc);
    } else {
        printf("%s: verified\n", param_path.c_str());
    }
    for (const CapturedLine& line : captured_lines()) {
        if (options.flag("verbose") || (rc != 0 && line.priority == ANDROID_LOG_ERROR)) {
            printf("  %s\n", without_newline(line.text).c_str());
        }
    }
    if (rc != 0) return kNotVerified;
    if (!has_payload_marker(param_path + ".sig")) {
        fprintf(stderr,
                "warning: %s.sig binds its payload to the signed header by CRC-32 only, which "
                "can be forged; sign it again with 'smartpa-sign sign'\n",
                param_path.c_str());
    }
    return kOk;
}

int run_show(const Options& options) {
    if (options.arguments.size() != 1) {
        fail("show takes one signature file");
        return kBadUsage;
    }
    const std::string& path = options.arguments[0];
    Bytes sig;
    if (!read_file(path, &sig)) return kFailed;
    if (sig.size() < SIG_FIXED_SIZE) {
        fail("%s is %zu bytes long, shorter than the %zu of a signature file's fixed part",
             path.c_str(), sig.size(), SIG_FIXED_SIZE);
        return kFailed;
    }
    const unsigned char* s = sig.data();
    const uint32_t extra_a = load_le(s + SIG_EXTRA_A_SIZE_OFFSET, 4);
    const uint32_t extra_b = load_le(s + SIG_EXTRA_B_SIZE_OFFSET, 4);
    const uint32_t payload_size = load_le(s + SIG_PAYLOAD_SIZE_OFFSET, 4);
    printf("file:            %s (%zu bytes)\n", path.c_str(), sig.size());
    printf("header_version:  %u\n", load_le(s + SIG_HEADER_VERSION_OFFSET, 2));
    printf("total_size:      %u\n", load_le(s + SIG_TOTAL_SIZE_OFFSET, 4));
    printf("extra_a_size:    %u\n", extra_a);
    printf("extra_b_size:    %u\n", extra_b);
    printf("payload_size:    %u\n", payload_size);
    printf("payload_crc:     0x%08x\n", load_le(s + SIG_PAYLOAD_CRC_OFFSET, 4));
    if (memcmp(s + SIG_PAYLOAD_MARKER_OFFSET, SIG_PAYLOAD_MARKER, SIG_PAYLOAD_MARKER_SIZE) == 0) {
        printf("payload binding: CRC-32 and SHA-256\n");
        printf("payload_sha256:  %s\n",
               hex(s + SIG_PAYLOAD_SHA256_OFFSET, SIG_DIGEST_SIZE).c_str());
    } else {
        printf("payload binding: CRC-32 only\n");
    }
    std::string label;
    for (size_t i = 0; i < kLabelSize && s[SIG_USER_INFO_OFFSET + i] != 0; ++i) {
        const unsigned char c = s[SIG_USER_INFO_OFFSET + i];
        label.push_back(isprint(c) ? static_cast<char>(c) : '?');
    }
    printf("user label:      \"%s\"\n", label.c_str());
    unsigned char fingerprint[SHA256_DIGEST_LENGTH];
    SHA256(s + SIG_USER_KEY_OFFSET, SIG_KEY_SIZE, fingerprint);
    printf("user key sha256: %s\n", hex(fingerprint, sizeof(fingerprint)).c_str());
    const uint64_t payload_offset = uint64_t{SIG_FIXED_SIZE} + extra_a + extra_b;
    if (payload_size >= SIG_DIGEST_SIZE && payload_offset + SIG_DIGEST_SIZE <= sig.size()) {
        printf("param_digest:    %s\n", hex(s + payload_offset, SIG_DIGEST_SIZE).c_str());
    } else {
        printf("param_digest:    (outside the file)\n");
    }
    return kOk;
}

struct Command {
    const char* name;
    const char* usage;
    std::vector<std::string> value_options;
    std::vector<std::string> flag_options;
    int (*run)(const Options&);
};

}  // namespace

// The check's log lines are kept, so that verify can print the failing step's messages.
extern "C" int __android_log_print(int priority, const char*, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    captured_lines().push_back({priority, text});
    return 1;
}

int main(int argc, char** argv) {
    const Command kCommands[] = {
        {"keygen", kKeygenUsage, {"out", "public"}, {}, run_keygen},
        {"cert", kCertUsage, {"root-key", "user-key", "out", "label"}, {}, run_cert},
        {"sign",
         kSignUsage,
         {"user-key", "cert", "out", "extra-a", "extra-b", "header-version"},
         {},
         run_sign},
        {"verify", kVerifyUsage, {}, {"verbose"}, run_verify},
        {"show", kShowUsage, {}, {}, run_show},
    };
    if (argc < 2) {
        fputs(kMainUsage, stderr);
        return kBadUsage;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        fputs(kMainUsage, stdout);
        return kOk;
    }
    for (const Command& command : kCommands) {
        if (name != command.name) continue;
        Options options;
        if (!parse_options(argc - 2, argv + 2, command.value_options, command.flag_options,
                           &options)) {
            fputs(command.usage, stderr);
            return kBadUsage;
        }
        if (options.help) {
            fputs(command.usage, stdout);
            return kOk;
        }
        return command.run(options);
    }
    fail("unknown command '%s'", name.c_str());
    fputs(kMainUsage, stderr);
    return kBadUsage;
}
