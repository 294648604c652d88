// Makes signature files for tests, with the development root key of keys/dev/ and a
// user key made once per process.
#pragma once

#include <cstdint>
#include <string>

struct SignatureOptions {
    uint16_t header_version = 1;
    std::string extra_a;
    std::string extra_b;
    std::string payload_tail;  // payload bytes after the parameter file's digest
    bool payload_digest = true;  // bind the payload to the header by its SHA-256
};

// The signature file for a parameter file holding param_bytes.
std::string make_signature(const std::string& param_bytes, const SignatureOptions& options = {});

// Writes bytes to path; false when it cannot.
bool write_file(const std::string& path, const std::string& bytes);

// Writes param_bytes to path and its signature to path + ".sig".
bool write_signed_file(const std::string& path, const std::string& param_bytes,
                       const SignatureOptions& options = {});

// A fresh empty directory under the test's temporary directory.
std::string make_temp_dir();
