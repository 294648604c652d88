// The RSA keys and signatures of the signature-file format, over the crypto library:
// the one key shape the format holds (1024-bit modulus, exponent 65537, as a 140-byte
// DER PKCS#1 RSAPublicKey), keys read from PEM or DER files, and RSASSA-PKCS1-v1_5
// signatures with SHA-256, as the plug-in verifies them. A function that fails says why
// in error, with the crypto library's reason where it gives one; nothing is printed.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using Bytes = std::vector<unsigned char>;

// bytes as the tools' writes take them (OutputFile, files.h).
inline std::string_view bytes_of(const Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The crypto library's reason for its last failure, for the message that tells it; taken
// off its queue.
std::string crypto_reason();

// The whole file at path (read_file of files.h); false, with the reason, when it cannot
// be read.
bool read_input(const std::string& path, Bytes* bytes, std::string* error);

// The public half of key as DER PKCS#1 RSAPublicKey in der, when key has the one shape
// the format holds; false, with a message naming the key as name, when it has another.
bool public_key_der(EVP_PKEY* key, const std::string& name, Bytes* der, std::string* error);

// The PEM private key at path; null with the reason. The file's bytes are wiped after use.
Pkey read_private_key(const std::string& path, std::string* error);

// The public key at path as public_key_der gives it, in der, from any form the cert command
// takes: DER PKCS#1 RSAPublicKey, a PEM public key, or a PEM private key, of which only the
// public half is used. False with the reason.
bool read_public_key_der(const std::string& path, Bytes* der, std::string* error);

// The 128-byte RSASSA-PKCS1-v1_5 SHA-256 signature of message by key in out; false with
// the reason.
bool sign_sha256(EVP_PKEY* key, const unsigned char* message, size_t length, unsigned char* out,
                 std::string* error);

// The root key that the plug-in file at path embeds: the 140 bytes in it whose SHA-256 is
// sha256 (hexadecimal, as the plug-in's build settings record it), into key. False, with
// the reason, when the file cannot be read or holds no such key.
bool find_embedded_root_key(const std::string& path, const std::string& sha256, Bytes* key, std::string* error);
