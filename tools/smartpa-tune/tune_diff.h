// The whole-file diff as JSON, which diff OLD NEW --json prints and release's JSON holds;
// apart from tune_commands.h: the JSON library's header brings std::quoted, which would
// make lint.h's quoted ambiguous for a std::string in every command.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "file_diff.h"

// The whole-file diff (diff OLD NEW --json, and release's): {"old", "new", "differ", "modes"}.
nlohmann::json file_diff_json(const FileDiff& diff, const std::string& old_file, const std::string& new_file);
