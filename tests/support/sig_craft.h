// Crafts signature files byte by byte for the signature tests, with the development keys
// of keys/dev/ (the build embeds that root key by default) read through OpenSSL's EVP
// API, and runs the programs the interoperability tests need.
#pragma once

#include <openssl/evp.h>
#include <sys/resource.h>

#include <cstdint>
#include <optional>

#include <set>
#include <string>
#include <utility>
#include <vector>

struct SigRecipe {
    SigRecipe(std::string param_bytes, uint32_t version = 1, std::string area_a = {},
              std::string area_b = {}, std::string tail = {})
        : param(std::move(param_bytes)),
          header_version(version),
          extra_a(std::move(area_a)),
          extra_b(std::move(area_b)),
          payload_tail(std::move(tail)) {}

    std::string param;  // the parameter file's bytes, whose SHA-256 opens the payload
    uint32_t header_version = 1;
    std::string extra_a;
    std::string extra_b;
    std::string payload_tail;  // payload bytes after the parameter file's digest
    bool marker = true;        // the header binds the payload by SHA-256
    bool scoped = false;       // the header carries a scope: product and security version
    std::string product;       // the scope's product ("" for none)
    uint32_t security_version = 0;
    std::optional<uint32_t> key_version;  // the certificate's, behind its marker
};

// The development keys; they live for the whole process.
EVP_PKEY* dev_root_key();
EVP_PKEY* dev_user_key();

// The key's public half as DER PKCS#1 RSAPublicKey.
std::string public_key_der(EVP_PKEY* key);

std::string sha256(const std::string& bytes);
// RSASSA-PKCS1-v1_5 with SHA-256.
std::string sign_sha256(EVP_PKEY* key, const std::string& message);

void put_le(std::string& bytes, size_t offset, uint32_t value, int width);
uint32_t get_le(const std::string& bytes, size_t offset, int width);
uint32_t crc32_mpeg2(const std::string& bytes);

// A signature file laid out consistently for recipe, with user_info holding the dev user
// key, but neither signature made yet.
std::string sig_layout(const SigRecipe& recipe);
// (Re)signs user_info with root, or the header with user, in place.
void sign_user_info(std::string& sig, EVP_PKEY* root = dev_root_key());
void sign_header(std::string& sig, EVP_PKEY* user = dev_user_key());
// sig_layout, then both signatures.
std::string make_sig(const SigRecipe& recipe);

bool write_bytes(const std::string& path, const std::string& bytes);
// Writes param_bytes to path and a valid signature file for them to path + ".sig".
bool write_signed_file(const std::string& path, const std::string& param_bytes);
std::string read_bytes(const std::string& path);

// A fresh directory under TMPDIR (or /tmp), and its removal with all it holds.
std::string make_scratch_dir();
void remove_tree(const std::string& path);
// The names in a directory: a left-over key or temporary file shows here.
std::set<std::string> directory_names(const std::string& path);

struct RunResult {
    int exit_code = -1;  // -1 when the program did not exit normally
    std::string out;
    std::string err;
    long peak_resident_kib = -1;  // the program's peak resident memory (an emulator's, if any)
};
// Runs a program with arguments (argv[0] is looked up in PATH), capturing its output;
// with a file_size_limit, under that RLIMIT_FSIZE (the limit of this process is untouched).
RunResult run_program(const std::vector<std::string>& argv,
                      rlim_t file_size_limit = RLIM_INFINITY);
// Runs a program built at the top of the build folder (smartpa-sign, smartpa-host, ...),
// through the cross build's emulator where there is one.
RunResult run_built_program(const std::string& name, const std::vector<std::string>& args,
                            rlim_t file_size_limit = RLIM_INFINITY);
// The blank-separated words of text.
std::vector<std::string> words(const std::string& text);
