// What the fuzz targets share.
#pragma once

#include <string>

// The parameter file that the signature target's signature files are made for.
extern const std::string kSignedParamText;

// A log_callback that formats each message and drops it.
void drop_host_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The lowest file descriptor number not in use: it grows when a call leaves one open.
// Take it afresh before each input: between inputs libFuzzer may open descriptors that
// stay open (the symbolizer's pipes, once it names a newly covered function).
int lowest_free_fd();

// A fresh scratch directory, removed when the process exits normally; aborts when none
// can be made. Call it once per process.
std::string scratch_dir();
