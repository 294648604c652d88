// A stand-in for the KELV host audio framework: loads a plug-in library with dlopen,
// has it bind its handlers into a handler table, and calls the handlers the way the
// framework does. Used by the end-to-end tests and by smartpa-host.
#pragma once

#include <cstdint>
#include <string>

#include "kelv.h"

struct KelvPlugin {
    void* handle = nullptr;
    kelv_lib_api_t api{};
};

// What the host leaves in every slot before binding, so that a slot the plug-in should
// not have written can be told from one it left alone.
void* kelv_host_sentinel(int slot);

// Loads the plug-in at path and binds it into a table whose slots all hold their
// sentinels. 0, or -2 when the library cannot be loaded and -22 when it lacks
// dynamic_link_kelv_assign_lib_fp; *error then tells why. The plug-in stays loaded
// until kelv_plugin_close.
[[nodiscard]] int kelv_plugin_open(const char* path, KelvPlugin* plugin, std::string* error);

// Unloads the plug-in; the table is cleared. Safe on a plug-in that is not open.
void kelv_plugin_close(KelvPlugin* plugin);

// True when every slot other than 0, 24, 25, 26 and 29 still holds its sentinel.
bool kelv_plugin_host_slots_untouched(const KelvPlugin& plugin);

// Typed calls of the five slots. The records the handlers only test for presence are
// supplied by the host; the results are the handlers' own.
int kelv_get_lib_version(const KelvPlugin& plugin, std::string* version);
int kelv_get_kelv_version(const KelvPlugin& plugin, std::string* version);
int kelv_load_param(const KelvPlugin& plugin, const char* param_path, log_callback log);
int kelv_query_param_buf_size(const KelvPlugin& plugin, uint8_t task_mode, uint32_t* size,
                              log_callback log);
int kelv_get_param_block(const KelvPlugin& plugin, uint8_t task_mode, data_buf_t* block,
                         log_callback log);
