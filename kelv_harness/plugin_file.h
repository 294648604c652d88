// A plug-in's file: whether this process can load it, told before the loader maps it, and
// the build settings the file records. The loader itself stalls for good on a FIFO, dies
// of SIGBUS inside dlopen on a file cut short, says "No such file or directory" of a
// library built for another machine, and lets a library built with a sanitizer end the
// process when the program has no such run-time.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// "" when the file at path is a regular file and an ELF shared object of this process's
// class, byte order and machine, whose program headers and loadable segments lie inside
// the file, and which needs no sanitizer run-time this process lacks. Else the reason as
// a clause: "it is not a regular file (a FIFO)", "it is built for aarch64, not for x86-64
// as this program is", "it is cut short: ...", "it is built with AddressSanitizer ...".
// A file that cannot be opened (missing, not readable) is "" too: the loader cannot open
// it either, and says why in its own words. The file is opened without blocking, read in
// its headers only, and closed.
std::string plugin_file_fault(const std::string& path);

// The settings a plug-in was built with, as its file records them (build_settings_note.h).
struct PluginBuildSettings {
    std::vector<std::pair<std::string, std::string>> recorded;  // every key and value, in order
    std::string product;                                         // "" when it names none
    uint32_t min_security_version = 0;
    uint32_t min_key_version = 0;
    bool allow_unscoped = false;
    bool require_payload_digest = false;
    std::string root_key_sha256;  // hexadecimal
    std::string nvram_table_library;
};

// Reads the settings that the file at path records. The file is read, never loaded, so a
// plug-in built for another machine (the device's, pulled to a workstation) is read as
// well. "" with *settings filled; else the reason as a clause, *settings untouched: "it
// records no build settings: it is no plug-in, or one built before plug-ins recorded
// them", "it is not an ELF file", "its build settings lack min_key_version", "cannot open it: REASON". The
// file is opened without blocking, only a regular file is read, and it is closed.
std::string read_plugin_build_settings(const std::string& path, PluginBuildSettings* settings);

// The settings on one line, as the tools print them: "product alpha, min_security_version
// 5, min_key_version 2, allow_unscoped false, require_payload_digest true,
// root_key_sha256 1f63..., nvram_table_library libcustom_nvram.so"; an empty value reads
// "(none)".
std::string build_settings_summary(const PluginBuildSettings& settings);
