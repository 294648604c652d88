// The platform as the fuzz targets see it: a log that formats each line and drops it
// (formatting still catches a bad argument), no NVRAM record, no mixer, no waiting.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform.h"

extern "C" {

int __android_log_print(int, const char*, const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    return length;
}

int property_get(const char* key, char* value, const char* default_value) {
    // The NVRAM service reports ready at once, so block production does not poll.
    const char* answer = strcmp(key, "vendor.service.nvram_init") == 0 ? "Ready"
                         : default_value != nullptr                  ? default_value
                                                                     : "";
    snprintf(value, PROPERTY_VALUE_MAX, "%s", answer);
    return static_cast<int>(strlen(value));
}

nvram_file_handle_t NVM_GetFileDesc(int32_t, int32_t* record_size, int32_t* record_count, bool) {
    if (record_size != nullptr) *record_size = 0;
    if (record_count != nullptr) *record_count = 0;
    nvram_file_handle_t handle{};
    handle.fd = -1;
    return handle;
}

bool NVM_CloseFileDesc(nvram_file_handle_t) { return true; }

struct mixer* mixer_open(unsigned int) { return nullptr; }
struct mixer_ctl* mixer_get_ctl_by_name(struct mixer*, const char*) { return nullptr; }
int mixer_ctl_get_value(const struct mixer_ctl*, unsigned int) { return -1; }
void mixer_close(struct mixer*) {}

int usleep(useconds_t) { return 0; }

}  // extern "C"
