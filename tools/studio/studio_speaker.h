// What the studio's mode and preview replies carry of the speaker a --speaker profile
// describes: the excursion and power curves, flat and with the equaliser, on the display
// grid, and the pink-noise figures. Nothing without a profile that plays the mode.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "rules.h"

// {"frequencies", "profile", "caveat", "level_dbfs", "peak_v", "xmax_mm", "power_rating_w", "excursion_mm",
//  "flat_excursion_mm", "power_w", "flat_power_w", "pink_noise": {...}, "findings": [the
//  finding_line in path of each of findings (check_mode_block's of block) whose rule uses
//  the profile], "declared": [{"variable", "text"}]}, or null when no profile of rules
//  plays mode.
nlohmann::json studio_speaker_json(const ModeBlock& block, uint64_t mode, const std::string& path,
                                   const RuleOptions& rules, const std::vector<Finding>& findings);

// A variable of the page ({"name": ...}) gets "declared": {"text": "95 C", "profile"}
// when the profile of mode declares what its word is; else it stays as it is.
void studio_declare(nlohmann::json* variable, const uint8_t* block, uint64_t mode, const RuleOptions& rules);
