#include "keys.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "files.h"
#include "hex.h"
#include "param_sig.h"

// Takes the oldest queued error and drops the rest, so a later failure does not report a stale
// reason.
std::string crypto_reason() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "no reason given by the crypto library";
    char text[256];
    ERR_error_string_n(code, text, sizeof(text));
    return text;
}

bool read_input(const std::string& path, Bytes* bytes, std::string* error) {
    std::string text;
    if (!read_file(path, &text, error)) return false;
    bytes->assign(text.begin(), text.end());
    OPENSSL_cleanse(text.data(), text.size());  // it may be a private key
    return true;
}

bool public_key_der(EVP_PKEY* key, const std::string& name, Bytes* der, std::string* error) {
    static const unsigned char kHead[] = {0x30, 0x81, 0x89, 0x02, 0x81, 0x81, 0x00};
    static const unsigned char kTail[] = {0x02, 0x03, 0x01, 0x00, 0x01};
    if (EVP_PKEY_id(key) != EVP_PKEY_RSA) {
        *error = name + " is not an RSA key";
        return false;
    }
    unsigned char* encoded = nullptr;
    const int length = i2d_PublicKey(key, &encoded);
    if (length > 0) der->assign(encoded, encoded + length);
    OPENSSL_free(encoded);
    if (EVP_PKEY_bits(key) != 1024 || der->size() != SIG_KEY_SIZE ||
        memcmp(der->data(), kHead, sizeof(kHead)) != 0 ||
        memcmp(der->data() + SIG_KEY_SIZE - sizeof(kTail), kTail, sizeof(kTail)) != 0) {
        *error = name + " is not a 1024-bit RSA key with exponent 65537, the only keys the format holds";
        return false;
    }
    return true;
}

Pkey read_private_key(const std::string& path, std::string* error) {
    Bytes bytes;
    if (!read_input(path, &bytes, error)) return nullptr;
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    Pkey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    if (!key) *error = path + " holds no PEM private key";
    return key;
}

namespace {

// The public key at path in any form read_public_key_der takes; null with the reason.
Pkey read_public_key(const std::string& path, std::string* error) {
    Bytes bytes;
    if (!read_input(path, &bytes, error)) return nullptr;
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
    if (!key) *error = path + " holds no RSA public key (DER PKCS#1 or PEM) nor PEM private key";
    return key;
}

}  // namespace

bool read_public_key_der(const std::string& path, Bytes* der, std::string* error) {
    const Pkey key = read_public_key(path, error);
    return key && public_key_der(key.get(), path, der, error);
}

bool sign_sha256(EVP_PKEY* key, const unsigned char* message, size_t length, unsigned char* out,
                 std::string* error) {
    std::unique_ptr<EVP_MD_CTX, MdContextDeleter> context(EVP_MD_CTX_new());
    size_t signature_length = SIG_SIGNATURE_SIZE;
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestSign(context.get(), out, &signature_length, message, length) != 1 ||
        signature_length != SIG_SIGNATURE_SIZE) {
        *error = "signing failed: " + crypto_reason();
        return false;
    }
    return true;
}


bool find_embedded_root_key(const std::string& path, const std::string& sha256, Bytes* key, std::string* error) {
    Bytes file;
    if (!read_input(path, &file, error)) return false;
    // Every key of the format opens alike: SEQUENCE (137 bytes) { INTEGER (129 bytes) ...
    static const unsigned char kKeyStart[] = {0x30, 0x81, 0x89, 0x02, 0x81, 0x81, 0x00};
    for (auto at = file.begin();
         (at = std::search(at, file.end(), std::begin(kKeyStart), std::end(kKeyStart))) != file.end(); ++at) {
        if (file.end() - at < static_cast<std::ptrdiff_t>(SIG_KEY_SIZE)) break;
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(&*at, SIG_KEY_SIZE, digest);
        if (hex_text(digest, sizeof(digest)) == sha256) {
            key->assign(at, at + SIG_KEY_SIZE);
            return true;
        }
    }
    *error = path + " holds no root key of sha256 " + sha256 + ", the one its build settings name";
    return false;
}
