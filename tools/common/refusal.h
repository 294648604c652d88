// A refusal of the plug-in's signature check told as plugin_refusal.h tells it, with the
// one cause the lines alone leave open settled by a crypto library: whether the user
// certificate or the header is what does not verify. Every command it gives to sign again
// keeps the scope the signature file holds now, or gives the one this build's plug-in
// needs. smartpa-host, smartpa-sign verify
// and the studio tell a refusal this way.
#pragma once

#include <string>
#include <vector>

#include "captured_log.h"
#include "plugin_refusal.h"

// lines: the captured lines of one load or check (other lines are passed over).
// foreign_plugin: empty when the check that refused is this build's own (smartpa-sign
// verify; smartpa-host with the plug-in of its build), which embeds the root key this
// library holds; else the path of the plug-in that refused. foreign_root_key: that
// plug-in's root key (SIG_KEY_SIZE bytes) when it is known, as smartpa-sign verify
// --plugin finds it; null when not, and a refusal that depends on it is told as what it
// is.
Refusal explain_refusal(const std::string& tuning_path, const std::vector<LogLine>& lines,
                        const std::string& foreign_plugin = "",
                        const unsigned char* foreign_root_key = nullptr);

// True when the user information of the signature file at sig_path verifies under
// root_key (SIG_KEY_SIZE bytes): the certificate is good, so a failed signature is the
// header's. False too when the file cannot be read or is shorter than its fixed part.
bool certificate_verifies(const std::string& sig_path, const unsigned char* root_key);

// The SHA-256 of the root public key built into this build (the one the plug-in of the
// same build embeds), in hexadecimal, as smartpa-sign cert prints root keys.
std::string built_in_root_key_sha256();

// The SHA-256 of SIG_KEY_SIZE bytes of a key, in hexadecimal.
std::string root_key_sha256(const unsigned char* key);

// Whether key (SIG_KEY_SIZE bytes) is the development root key of keys/dev/, whose private
// half is public: a certificate it does not vouch for may be a product's.
bool is_development_root_key(const unsigned char* key);
