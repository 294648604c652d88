/*
 * Saves a file in two replacements, first the backup with the old bytes, then the file with the
 * new ones. If the backup fails, the && stops there and the file stays untouched.
 */
#include "studio_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

bool write_all(int fd, std::string_view bytes) {
    // write may take only part of the bytes, so each round drops what was taken.
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

bool replace_file(const std::string& path, std::string_view bytes, mode_t mode, std::string* error) {
    std::string temporary = path + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    int failure = 0;  // the errno of the first step that fails
    errno = 0;
    // fsync comes before the rename, so the new name does not stand for data still unwritten. A
    // write that returns 0 sets no errno; EIO then stands in.
    if (fchmod(fd, mode) != 0 || !write_all(fd, bytes) || fsync(fd) != 0) failure = errno != 0 ? errno : EIO;
    if (close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && rename(temporary.c_str(), path.c_str()) != 0) failure = errno;
    if (failure != 0) {
        unlink(temporary.c_str());
        *error = "cannot write " + path + ": " + strerror(failure);
        return false;
    }
    return true;
}

}  // namespace

bool write_keeping_previous(const std::string& path, std::string_view previous,
                            std::string_view bytes, std::string* error) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        *error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    // Drops the file type and keeps the permission bits.
    const mode_t mode = status.st_mode & 07777;
    return replace_file(path + "~", previous, mode, error) && replace_file(path, bytes, mode, error);
}
