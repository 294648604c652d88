// Why the plug-in's signature check refused a tuning file, in plain words and with the
// next step, told from the check's own lines (through the table of plugin_log.h) and a
// look at the files alone: no crypto library, no model of the block, so the device's
// self-test tells a refusal as the workstation's tools do. refusal.h refines the one
// cause these cannot tell apart (which of two signatures failed) where a crypto library is
// at hand.
#pragma once

#include <string>
#include <vector>

#include "captured_log.h"

struct Refusal {
    std::string cause;                    // what is wrong, naming the file
    std::string next_step;                // what to do, with the command where there is one
    std::vector<std::string> error_lines; // the check's ERROR lines, as the plug-in wrote them
};

// What a tool knows of the scopes, for the commands a refusal's next step gives: each is
// "" when not known (the self-test knows none), and the plain command is given.
struct SigningHints {
    std::string sign_again;   // the command that signs the file again with its .sig's scope kept
    std::string sig_product;  // the product its .sig names
    std::string build_scope;  // the options of a file the refusing plug-in takes: "--product alpha --security-version 5"
};

// lines: the captured lines of one load or check (other lines are passed over).
// root_key_sha256: the SHA-256 of the root key that the refusing plug-in embeds, in
// hexadecimal, when known ("" when not): a failed signature is told against it.
Refusal describe_refusal(const std::string& tuning_path, const std::vector<LogLine>& lines,
                         const std::string& root_key_sha256 = "", const SigningHints& hints = SigningHints());

// True when lines tell a signature that does not verify under the root key (its
// certificate's, or its header's: the lines do not say which).
bool refused_by_a_signature(const std::vector<LogLine>& lines);
