// Records exchanged with the KELV host audio framework, and the two entry points of
// the plug-in that the host finds by name. The host owns every record it passes; the
// plug-in writes only into the buffers and their length or size fields.
#pragma once

#include <cstddef>
#include <cstdint>

#define SMARTPA_EXPORT __attribute__((visibility("default")))

// A text buffer owned by the caller.
struct string_buf_t {
    uint32_t capacity;  // bytes available at text
    uint32_t length;    // written by the plug-in: characters stored, without the NUL
    char* text;
};

// A byte buffer owned by the caller.
struct data_buf_t {
    uint32_t capacity;  // bytes available at bytes
    uint32_t size;      // written by the plug-in: bytes stored
    void* bytes;
};

// The plug-in reads task_mode only; the host's other fields are opaque to it.
struct kelv_task_config_t {
    uint8_t host_fields[65];
    uint8_t task_mode;  // selects the section of the parameter file
};

// Only tested for presence.
struct kelv_lib_config_t {
    uint8_t host_fields[8];
};

// The host's log function: a complete printf format and its arguments, one message per
// call.
typedef void (*log_callback)(const char* format, ...);

typedef int (*kelv_get_version_fn)(string_buf_t* buf);
typedef int (*kelv_load_param_fn)(const string_buf_t* unused, const string_buf_t* param_path,
                                  log_callback log);
typedef int (*kelv_query_param_buf_size_fn)(const kelv_task_config_t* task,
                                            const kelv_lib_config_t* lib,
                                            const string_buf_t* custom_info_1,
                                            const string_buf_t* custom_info_2,
                                            const string_buf_t* custom_info_3,
                                            uint32_t* buf_size, log_callback log);
typedef int (*kelv_parsing_param_file_fn)(const kelv_task_config_t* task,
                                          const kelv_lib_config_t* lib,
                                          const string_buf_t* custom_info_1,
                                          const string_buf_t* custom_info_2,
                                          const string_buf_t* custom_info_3,
                                          data_buf_t* param_block, log_callback log);

// The host's handler table: 8-byte slots, of which the plug-in fills 0, 24, 25, 26 and
// 29. The other slots belong to the host and are never written by the plug-in.
struct kelv_lib_api_t {
    kelv_get_version_fn get_lib_version;  // slot 0
    void* host_slots_1_23[23];
    kelv_load_param_fn load_param;                                // slot 24
    kelv_query_param_buf_size_fn query_param_buf_size_by_custom_info;  // slot 25
    kelv_parsing_param_file_fn parsing_param_file_by_custom_info;  // slot 26
    void* host_slots_27_28[2];
    kelv_get_version_fn get_kelv_version;  // slot 29
};

static_assert(sizeof(void*) == 8, "the KELV records assume 8-byte pointers");
static_assert(offsetof(string_buf_t, capacity) == 0 && offsetof(string_buf_t, length) == 4 &&
                  offsetof(string_buf_t, text) == 8,
              "string_buf_t field order");
static_assert(offsetof(data_buf_t, capacity) == 0 && offsetof(data_buf_t, size) == 4 &&
                  offsetof(data_buf_t, bytes) == 8,
              "data_buf_t field order");
static_assert(offsetof(kelv_task_config_t, task_mode) == 65, "task_mode at byte 65");
static_assert(offsetof(kelv_lib_api_t, get_lib_version) == 0, "slot 0");
static_assert(offsetof(kelv_lib_api_t, load_param) == 192, "slot 24");
static_assert(offsetof(kelv_lib_api_t, query_param_buf_size_by_custom_info) == 200, "slot 25");
static_assert(offsetof(kelv_lib_api_t, parsing_param_file_by_custom_info) == 208, "slot 26");
static_assert(offsetof(kelv_lib_api_t, get_kelv_version) == 232, "slot 29");
static_assert(sizeof(kelv_lib_api_t) == 30 * 8, "30 slots");

// Fills slots 0, 24, 25, 26 and 29 of the host's table and nothing else. The pointer is
// not tested for null; nothing is logged. Binding again stores the same values.
extern "C" SMARTPA_EXPORT void dynamic_link_kelv_assign_lib_fp(kelv_lib_api_t* api);

// Writes "KELV_1.9.0" into buf. 0 with length 10; -22 for a null buf or a formatting
// failure (length untouched); -61 when capacity is below 11 (length 0, text untouched).
SMARTPA_EXPORT int smartpa_kelv_get_kelv_version(string_buf_t* buf);
