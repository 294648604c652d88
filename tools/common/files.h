// Reading inputs and writing outputs, the same way in every tool. An output is written
// to a temporary file in its own folder, flushed to disk and renamed over its path, so a
// run that fails (a full disk, the file-size limit, a signal before the rename) leaves
// the path holding what it held before, or nothing, and never a part of a file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The folder path lies in: "." for a bare name, "/" for a file at the root.
std::string folder_of(const std::string& path);

// The whole file at path. False, with "cannot read PATH: reason" in error, when it cannot
// be read or is larger than max_size bytes.
bool read_file(const std::string& path, std::string* bytes, std::string* error,
               uint64_t max_size = UINT64_MAX);

// The first count bytes of the file at path, or all of it when shorter; for a look at a
// file that may be far larger than the part looked at.
bool read_file_start(const std::string& path, size_t count, std::string* bytes, std::string* error);

// All of standard input.
bool read_standard_input(std::string* bytes, std::string* error);

struct OutputFile {
    std::string path;
    std::string_view bytes;
    mode_t mode = 0666;  // less the umask; 0600 for a secret
};

// Replaces (or creates) file.path with file.bytes. False, with "cannot write PATH:
// reason" in error, when it cannot; path is then as it was, and no temporary file is left.
bool write_file_atomically(const OutputFile& file, std::string* error);

// Creates every file, never over an existing one: all are written, or none is left.
bool write_new_files(const std::vector<OutputFile>& files, std::string* error);

// text on standard output, flushed; false when it cannot be written (a full disk, a
// closed pipe).
bool write_standard_output(std::string_view text, std::string* error);
