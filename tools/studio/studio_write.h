// How the studio saves: FILE replaced whole through a temporary file beside it, after its
// previous bytes went to FILE~ the same way.
#pragma once

#include <string>
#include <string_view>

// Writes previous to path + "~", then bytes to path, each through a temporary file beside
// it that is renamed over the target once complete: a failure midway leaves path as it
// was. Both keep the permission bits path has. False, with a message, on any failure.
bool write_keeping_previous(const std::string& path, std::string_view previous,
                            std::string_view bytes, std::string* error);
