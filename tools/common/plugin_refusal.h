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

// lines: the captured lines of one load or check (other lines are passed over).
// root_key_sha256: the SHA-256 of the root key that the refusing plug-in embeds, in
// hexadecimal, when known ("" when not): a failed signature is told against it.
Refusal describe_refusal(const std::string& tuning_path, const std::vector<LogLine>& lines,
                         const std::string& root_key_sha256 = "");

// True when lines tell a signature that does not verify under the root key (its
// certificate's, or its header's: the lines do not say which).
bool refused_by_a_signature(const std::vector<LogLine>& lines);
