/*
 * Builds a signature file in memory: a 640-byte block, then two optional areas and the payload,
 * which is the parameter bytes' SHA-256 plus an optional tail. Bytes 0 to 159 describe the payload
 * and are signed by the user key; bytes 160 to 383 hold the user's public key and are signed by
 * the root key, so each region must be filled before it is signed. Both keys are made on first use
 * and shared by later calls.
 */
#include "signing.h"

#include <openssl/bn.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>

// The legacy RSA calls are the ones both OpenSSL 3 and BoringSSL offer.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

RSA* root_key() {
    static RSA* key = [] {
        FILE* in = fopen(SMARTPA_SOURCE_DIR "/keys/dev/root_private.pem", "r");
        RSA* rsa = in != nullptr ? PEM_read_RSAPrivateKey(in, nullptr, nullptr, nullptr) : nullptr;
        if (in != nullptr) fclose(in);
        return rsa;
    }();
    return key;
}

RSA* user_key() {
    // 1024 bits make a signature 128 bytes long, the size of its slot, and the DER public key 140
    // bytes, which end at 380, before the root signature at 384.
    static RSA* key = [] {
        RSA* rsa = RSA_new();
        BIGNUM* e = BN_new();
        BN_set_word(e, RSA_F4);
        RSA_generate_key_ex(rsa, 1024, e, nullptr);
        BN_free(e);
        return rsa;
    }();
    return key;
}

std::string sha256(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return std::string(reinterpret_cast<char*>(digest), sizeof(digest));
}

std::string sign(RSA* key, const std::string& message) {
    std::string digest = sha256(message);
    // RSA_sign takes the digest, not the message, and writes at most RSA_size bytes; length then
    // trims the buffer.
    std::string signature(RSA_size(key), '\0');
    unsigned int length = 0;
    RSA_sign(NID_sha256, reinterpret_cast<const unsigned char*>(digest.data()), digest.size(),
             reinterpret_cast<unsigned char*>(signature.data()), &length, key);
    signature.resize(length);
    return signature;
}

uint32_t crc32_mpeg2(const std::string& bytes) {
    // Most significant bit first and no final inversion, so empty input gives 0xFFFFFFFF.
    uint32_t crc = 0xFFFFFFFF;
    for (unsigned char b : bytes) {
        crc ^= static_cast<uint32_t>(b) << 24;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
    }
    return crc;
}

void put_le(std::string& bytes, size_t offset, uint32_t value, int width) {
    // Lowest byte first: 672 with width 4 becomes A0 02 00 00.
    for (int i = 0; i < width; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i));
}

}  // namespace

std::string make_signature(const std::string& param_bytes, const SignatureOptions& options) {
    const std::string payload = sha256(param_bytes) + options.payload_tail;
    std::string file(640, '\0');
    memcpy(&file[0], "SPSIGTEST", 9);
    put_le(file, 10, options.header_version, 2);
    put_le(file, 12, static_cast<uint32_t>(640 + options.extra_a.size() + options.extra_b.size() +
                                           payload.size()),
           4);
    if (options.payload_digest) {
        // 14 characters and two zeros fill the 16-byte marker; without the option bytes 16 to 63
        // stay zero.
        memcpy(&file[16], "payload-sha256\0\0", 16);
        file.replace(32, 32, sha256(payload));
    }
    put_le(file, 144, static_cast<uint32_t>(options.extra_a.size()), 4);
    put_le(file, 148, static_cast<uint32_t>(options.extra_b.size()), 4);
    put_le(file, 152, static_cast<uint32_t>(payload.size()), 4);
    put_le(file, 156, crc32_mpeg2(payload), 4);

    unsigned char* der = nullptr;
    int der_length = i2d_RSAPublicKey(user_key(), &der);
    file.replace(240, der_length, reinterpret_cast<char*>(der), der_length);
    OPENSSL_free(der);
    // A signature must be exactly 128 bytes, or the replace would shift everything behind it.
    file.replace(384, 128, sign(root_key(), file.substr(160, 224)));
    file.replace(512, 128, sign(user_key(), file.substr(0, 160)));
    return file + options.extra_a + options.extra_b + payload;
}

bool write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open or write leaves the stream in a failed state; the flush brings out errors
    // still waiting in the buffer.
    return static_cast<bool>(out.flush());
}

bool write_signed_file(const std::string& path, const std::string& param_bytes,
                       const SignatureOptions& options) {
    return write_file(path, param_bytes) &&
           write_file(path + ".sig", make_signature(param_bytes, options));
}

std::string make_temp_dir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/smartpa-test-XXXXXX";
    // mkdtemp fills in the X's inside pattern itself, so pattern then holds the new path.
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}
