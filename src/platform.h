// The device platform's interfaces, declared once under their own names. On a device
// the platform's libraries answer; on Linux the layers in platform/linux/ do, and in
// tests the test executables' own definitions win by symbol interposition.
#pragma once

#include <cstdint>

extern "C" {

// liblog
enum { ANDROID_LOG_DEBUG = 3, ANDROID_LOG_ERROR = 6 };
int __android_log_print(int priority, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// libcutils: copies the property's value (or default_value, or "" when that is null)
// into value, at most PROPERTY_VALUE_MAX - 1 characters and a NUL; returns its length.
enum { PROPERTY_VALUE_MAX = 92 };
int property_get(const char* key, char* value, const char* default_value);

// libnvram: opens one NVRAM record. fd is open for reading at the record's data; the
// other bytes belong to the service and are handed back unchanged.
struct nvram_file_handle_t {
    int32_t fd;
    uint8_t service_data[8];
};
static_assert(sizeof(nvram_file_handle_t) == 12, "NVRAM handle is 12 bytes");
nvram_file_handle_t NVM_GetFileDesc(int32_t file_lid, int32_t* record_size,
                                    int32_t* record_count, bool is_read);
bool NVM_CloseFileDesc(nvram_file_handle_t handle);

// tinyalsa: null or a negative value on failure.
struct mixer;
struct mixer_ctl;
struct mixer* mixer_open(unsigned int card);
struct mixer_ctl* mixer_get_ctl_by_name(struct mixer* mixer, const char* name);
int mixer_ctl_get_value(const struct mixer_ctl* ctl, unsigned int id);
void mixer_close(struct mixer* mixer);

}  // extern "C"
