/*
 * Stands in for platform calls by defining functions with the same names, which answer from one
 * shared FakeDevice. A case sets fields through fake_device(), runs the code under test, then
 * reads the counters; reset_fake_device() is needed between cases, or settings and counts carry
 * over. An NVRAM record travels through a pipe, whose read end is handed out as the file
 * descriptor, while mixer handles are mere addresses that are compared and never dereferenced.
 */
#include "handler_fakes.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>

#include "platform.h"

#define FAKE extern "C" __attribute__((visibility("default")))

namespace {
// Any distinct addresses do: the fakes only compare them.
char fake_mixer;
char fake_t0_sel;
char fake_chip_rev;
}  // namespace

FakeDevice& fake_device() {
    static FakeDevice device;
    return device;
}

void reset_fake_device() { fake_device() = FakeDevice{}; }

std::string nvram_value(int32_t value) {
    std::string bytes(4, '\0');
    memcpy(&bytes[0], &value, 4);
    return bytes;
}

FAKE int property_get(const char* key, char* value, const char* default_value) {
    std::string answer = strcmp(key, "vendor.service.nvram_init") == 0 ? fake_device().nvram_ready
                         : default_value != nullptr                  ? default_value
                                                                     : "";
    // Leaves room for the terminating NUL, so the copy never exceeds PROPERTY_VALUE_MAX bytes.
    answer = answer.substr(0, PROPERTY_VALUE_MAX - 1);
    memcpy(value, answer.c_str(), answer.size() + 1);
    return static_cast<int>(answer.size());
}

FAKE int usleep(useconds_t) {
    ++fake_device().sleeps;
    return 0;
}

FAKE nvram_file_handle_t NVM_GetFileDesc(int32_t, int32_t* record_size, int32_t* record_count,
                                         bool) {
    ++fake_device().nvram_opens;
    int fds[2] = {-1, -1};
    if (pipe(fds) != 0) return {-1, {}};
    const std::string& record = fake_device().nvram_record;
    // Nobody reads yet, so the record must fit the pipe's buffer or this write blocks.
    if (write(fds[1], record.data(), record.size()) != static_cast<ssize_t>(record.size())) {
        close(fds[0]);
        fds[0] = -1;
    }
    // With the write end closed, a reader gets end of file after the record instead of waiting.
    close(fds[1]);
    *record_size = static_cast<int32_t>(record.size());
    *record_count = 1;
    return {fds[0], {}};
}

FAKE bool NVM_CloseFileDesc(nvram_file_handle_t handle) {
    ++fake_device().nvram_closes;
    return handle.fd >= 0 && close(handle.fd) == 0;
}

FAKE struct mixer* mixer_open(unsigned int card) {
    ++fake_device().mixer_opens;
    if (fake_device().on_mixer_open) fake_device().on_mixer_open();
    return card == 0 && fake_device().have_card ? reinterpret_cast<struct mixer*>(&fake_mixer)
                                                : nullptr;
}

FAKE struct mixer_ctl* mixer_get_ctl_by_name(struct mixer*, const char* name) {
    if (strcmp(name, "T0_SEL") == 0) return reinterpret_cast<struct mixer_ctl*>(&fake_t0_sel);
    if (strcmp(name, "Chip_Rev") == 0) return reinterpret_cast<struct mixer_ctl*>(&fake_chip_rev);
    return nullptr;
}

// A control other than T0_SEL, even null, answers chip_rev.
FAKE int mixer_ctl_get_value(const struct mixer_ctl* ctl, unsigned int) {
    return ctl == reinterpret_cast<const struct mixer_ctl*>(&fake_t0_sel) ? fake_device().t0_sel
                                                                          : fake_device().chip_rev;
}

FAKE void mixer_close(struct mixer*) {}

FAKE void* dlopen(const char* file, int flags) {
    using DlopenFn = void* (*)(const char*, int);
    // RTLD_NEXT skips this definition; calling dlopen by name here would recurse.
    static auto real_dlopen = reinterpret_cast<DlopenFn>(dlsym(RTLD_NEXT, "dlopen"));
    if (file != nullptr && strcmp(file, "libcustom_nvram.so") == 0 &&
        fake_device().table_library_missing) {
        return nullptr;
    }
    return real_dlopen(file, flags);
}
