#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};

std::string cannot(const char* what, const std::string& path, int error) {
    return std::string("cannot ") + what + " " + path + ": " + strerror(error);
}

bool read_stream(FILE* stream, std::string* bytes, uint64_t max_size, bool* too_large) {
    bytes->clear();
    char chunk[65536];
    for (size_t got; (got = fread(chunk, 1, sizeof(chunk), stream)) > 0;) {
        if (bytes->size() + got > max_size) {
            *too_large = true;
            return false;
        }
        bytes->append(chunk, got);
    }
    return !ferror(stream);
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        // A write that takes nothing without an error would loop forever; call it a full disk.
        if (written == 0) errno = ENOSPC;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// A complete copy of one output beside its path, removed again unless committed.
struct StagedFile {
    std::string path;       // the temporary file
    std::string target;
    int fd = -1;
    bool committed = false;
    ~StagedFile() {
        if (fd >= 0) close(fd);
        if (!committed && !path.empty()) unlink(path.c_str());
    }
};

bool stage(const OutputFile& file, StagedFile* staged, std::string* error) {
    staged->target = file.path;
    std::string temporary = file.path + ".XXXXXX";
    staged->fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (staged->fd < 0) {
        *error = cannot("write", file.path, errno);
        return false;
    }
    staged->path = temporary;
    // mkostemp makes the file 0600; give it the mode a plain create would.
    const mode_t mask = umask(0);
    umask(mask);
    const int fd = staged->fd;
    bool ok = fchmod(fd, file.mode & ~mask) == 0 && write_all(fd, file.bytes) && fsync(fd) == 0;
    staged->fd = -1;
    // A failed close can lose the last bytes: it fails the write too.
    ok = close(fd) == 0 && ok;
    if (!ok) *error = cannot("write", file.path, errno != 0 ? errno : EIO);
    return ok;
}

// The rename is on disk only once the folder is.
void sync_folder(const std::string& path) {
    const int fd = open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool read_file(const std::string& path, std::string* bytes, std::string* error, uint64_t max_size) {
    std::unique_ptr<FILE, FileCloser> file(fopen(path.c_str(), "rbe"));
    if (!file) {
        *error = cannot("read", path, errno);
        return false;
    }
    bool too_large = false;
    errno = 0;
    if (!read_stream(file.get(), bytes, max_size, &too_large)) {
        *error = too_large ? "cannot read " + path + ": larger than " + std::to_string(max_size) + " bytes"
                           : cannot("read", path, errno != 0 ? errno : EIO);
        return false;
    }
    return true;
}

bool read_file_start(const std::string& path, size_t count, std::string* bytes, std::string* error) {
    std::unique_ptr<FILE, FileCloser> file(fopen(path.c_str(), "rbe"));
    if (!file) {
        *error = cannot("read", path, errno);
        return false;
    }
    bytes->resize(count);
    errno = 0;
    bytes->resize(fread(bytes->data(), 1, count, file.get()));
    if (ferror(file.get())) {
        *error = cannot("read", path, errno != 0 ? errno : EIO);
        return false;
    }
    return true;
}

bool read_standard_input(std::string* bytes, std::string* error) {
    bool too_large = false;
    errno = 0;
    if (!read_stream(stdin, bytes, UINT64_MAX, &too_large)) {
        *error = cannot("read", "standard input", errno != 0 ? errno : EIO);
        return false;
    }
    return true;
}

bool write_file_atomically(const OutputFile& file, std::string* error) {
    StagedFile staged;
    if (!stage(file, &staged, error)) return false;
    if (rename(staged.path.c_str(), file.path.c_str()) != 0) {
        *error = cannot("write", file.path, errno);
        return false;
    }
    staged.committed = true;
    sync_folder(file.path);
    return true;
}

bool write_new_files(const std::vector<OutputFile>& files, std::string* error) {
    std::vector<StagedFile> staged(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        if (!stage(files[i], &staged[i], error)) return false;
    }
    // link() puts each file in place only where nothing is, symbolic links included; the
    // temporary names go away on every path.
    size_t linked = 0;
    for (; linked < files.size(); ++linked) {
        if (link(staged[linked].path.c_str(), files[linked].path.c_str()) != 0) {
            *error = errno == EEXIST ? files[linked].path + " exists; not overwritten"
                                     : cannot("write", files[linked].path, errno);
            break;
        }
    }
    if (linked < files.size()) {
        for (size_t i = 0; i < linked; ++i) unlink(files[i].path.c_str());
        return false;
    }
    for (const OutputFile& file : files) sync_folder(file.path);
    return true;
}

bool write_standard_output(std::string_view text, std::string* error) {
    errno = 0;
    const bool written = fwrite(text.data(), 1, text.size(), stdout) == text.size();
    if (fflush(stdout) != 0 || !written) {
        *error = cannot("write", "standard output", errno != 0 ? errno : EIO);
        return false;
    }
    return true;
}
