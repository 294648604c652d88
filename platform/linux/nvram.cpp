// libnvram for Linux: the record of LID n is the regular file named "n" (decimal) in the
// directory named by SMARTPA_NVRAM_DIR. A record is one block as long as the file, so the
// record size is the file's length and the record count 1. Only reading is offered: a
// request to write, an unset directory, or a record that is missing, not a regular file
// or longer than 2^31 - 1 bytes gives descriptor -1 and size 0.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform.h"

namespace {

int open_record(int32_t file_lid, int32_t* record_size) {
    const char* dir = getenv("SMARTPA_NVRAM_DIR");
    if (dir == nullptr || *dir == '\0') return -1;
    const std::string path = std::string(dir) + "/" + std::to_string(file_lid);
    // Without blocking: a FIFO would stall the open, and so the block production.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > INT32_MAX) {
        close(fd);
        return -1;
    }
    *record_size = static_cast<int32_t>(info.st_size);
    return fd;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) nvram_file_handle_t NVM_GetFileDesc(
    int32_t file_lid, int32_t* record_size, int32_t* record_count, bool is_read) {
    nvram_file_handle_t handle = {-1, {}};
    int32_t size = 0;
    if (is_read) handle.fd = open_record(file_lid, &size);
    if (record_size != nullptr) *record_size = size;
    if (record_count != nullptr) *record_count = 1;
    return handle;
}

extern "C" __attribute__((visibility("default"))) bool NVM_CloseFileDesc(nvram_file_handle_t handle) {
    return handle.fd >= 0 && close(handle.fd) == 0;
}
