// Fakes of the file calls the signature check makes (open, lseek, read, close). The test
// executable defines them, so they win for the module; each forwards to the C library
// unless a fault is armed for the file at one path, and only that file's descriptor is
// affected.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

enum class IoFault {
    kNone,
    kOpenFails,       // open gives -1 (EACCES)
    kSeekEndFails,    // lseek(..., SEEK_END) gives -1 (EIO)
    kSeekSetFails,    // lseek(..., SEEK_SET) gives -1 (EIO)
    kReadFails,       // read gives -1 (EIO)
    kReadEndsEarly,   // the first read gives half of what was asked, the next 0
    kReadsInPieces,   // each read first fails with EINTR, then gives at most 7 bytes
    kReadFailsPastFixedPart,  // reads give the first 640 bytes, then -1 (EIO)
};

void arm_io_fault(const std::string& path, IoFault fault);
void disarm_io_faults();

// Calls of open for the armed path since arming, and reads of its descriptor.
int armed_opens();
int armed_reads();

// Records each close of the files at the given paths (until the next call or
// disarm_io_faults) with the heap's bytes in use just before it, so that a buffer
// released between two closes shows as the difference of their figures.
struct WatchedClose {
    size_t file;  // index into the watched paths
    size_t heap_in_use;
};
void watch_closes(const std::vector<std::string>& paths);
std::vector<WatchedClose> watched_closes();
