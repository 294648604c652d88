// property_get for Linux: properties come from a text file of key=value lines named by
// SMARTPA_PROPERTIES. Lines starting with '#' are comments and lines without '=' are
// ignored; the key is everything before the first '=', the value everything after it up
// to the end of the line (blanks included). When a key appears on several lines the last
// one wins. The file is read again on every call, so a test or a host can change it at
// any time; a path that is not a regular file (a FIFO, a folder) is no file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform.h"

namespace {

struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};
// getline's buffer, which it grows as it goes.
struct LineBuffer {
    char* data = nullptr;
    size_t capacity = 0;
    ~LineBuffer() { free(data); }
};

// The value of key in the property file, or false when there is no file or no such key.
bool find_property(const char* key, std::string* value) {
    const char* path = getenv("SMARTPA_PROPERTIES");
    if (path == nullptr || *path == '\0') return false;
    // As the tools open their inputs: without blocking (a FIFO would stall the caller, the
    // plug-in on the audio path, until someone writes it), and only a regular file.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::unique_ptr<FILE, FileCloser> file(fdopen(fd, "r"));
    if (!file) {
        close(fd);
        return false;
    }

    const size_t key_length = strlen(key);
    bool found = false;
    LineBuffer buffer;
    ssize_t length;
    while ((length = getline(&buffer.data, &buffer.capacity, file.get())) >= 0) {
        std::string line(buffer.data, static_cast<size_t>(length));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line.size() > key_length && line.compare(0, key_length, key) == 0 &&
            line[key_length] == '=') {
            *value = line.substr(key_length + 1);
            found = true;
        }
    }
    return found;
}

// Copies text into value as the device's call does: at most PROPERTY_VALUE_MAX - 1
// characters and a NUL.
int store_value(char* value, const char* text, size_t text_length) {
    const size_t length = text_length < PROPERTY_VALUE_MAX - 1 ? text_length : PROPERTY_VALUE_MAX - 1;
    memcpy(value, text, length);
    value[length] = '\0';
    return static_cast<int>(length);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int property_get(const char* key, char* value,
                                                                 const char* default_value) {
    std::string found;
    // An empty value counts as unset, as on the device.
    if (key != nullptr && find_property(key, &found) && !found.empty()) {
        return store_value(value, found.data(), found.size());
    }
    if (default_value != nullptr) return store_value(value, default_value, strlen(default_value));
    value[0] = '\0';
    return 0;
}
