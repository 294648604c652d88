// Whether a file is a plug-in this process can load, told before the loader maps it. The
// loader itself stalls for good on a FIFO, dies of SIGBUS inside dlopen on a file cut
// short, says "No such file or directory" of a library built for another machine, and
// lets a library built with a sanitizer end the process when the program has no such
// run-time.
#pragma once

#include <string>

// "" when the file at path is a regular file and an ELF shared object of this process's
// class, byte order and machine, whose program headers and loadable segments lie inside
// the file, and which needs no sanitizer run-time this process lacks. Else the reason as
// a clause: "it is not a regular file (a FIFO)", "it is built for aarch64, not for x86-64
// as this program is", "it is cut short: ...", "it is built with AddressSanitizer ...".
// A file that cannot be opened (missing, not readable) is "" too: the loader cannot open
// it either, and says why in its own words. The file is opened without blocking, read in
// its headers only, and closed.
std::string plugin_file_fault(const std::string& path);
