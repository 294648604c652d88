// Why the plug-in's signature check refused a tuning file, in plain words and with the
// next step, from the lines the check logged and a look at the files. smartpa-host and
// smartpa-sign verify tell a refusal the same way.
#pragma once

#include <string>
#include <vector>

#include "captured_log.h"

struct Refusal {
    std::string cause;                    // what is wrong, naming the file
    std::string next_step;                // what to do, with the command where there is one
    std::vector<std::string> error_lines; // the check's ERROR lines, as the plug-in wrote them
};

// lines: the captured lines of one load or check (other lines are passed over).
// foreign_plugin: empty when the check that refused is this build's own (smartpa-sign
// verify; smartpa-host with the plug-in of its build), which embeds the root key this
// library holds; else the path of the plug-in that refused, whose root key is not known
// here, so that a refusal that depends on it is told as what it is.
Refusal explain_refusal(const std::string& tuning_path, const std::vector<LogLine>& lines,
                        const std::string& foreign_plugin = "");

// The SHA-256 of the root public key built into this build (the one the plug-in of the
// same build embeds), in hexadecimal, as smartpa-sign cert prints root keys.
std::string built_in_root_key_sha256();

// The SHA-256 of SIG_KEY_SIZE bytes of a key, in hexadecimal.
std::string root_key_sha256(const unsigned char* key);

// Whether key (SIG_KEY_SIZE bytes) is the development root key of keys/dev/, whose private
// half is public: a certificate it does not vouch for may be a product's.
bool is_development_root_key(const unsigned char* key);
