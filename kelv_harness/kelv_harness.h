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
    std::string file;       // the file the loader loaded (for a load by name, the one it found)
    std::string unchecked;  // for a load by name: what could not be checked before the load
};

// What the host leaves in every slot before binding, so that a slot the plug-in should
// not have written can be told from one it left alone.
void* kelv_host_sentinel(int slot);

// Loads the plug-in and binds it into a table whose slots all hold their sentinels. path
// names a file when it holds a '/': that file is checked (plugin_file.h) before the loader
// is asked to map it. Otherwise it is a name the loader searches for, as the framework
// loads the plug-in: the file the loader reports it loaded is checked after the load, and
// plugin->unchecked says what that cannot catch. 0; -ENOEXEC when the check refuses the
// file, -2 when the loader cannot load it, -22 when it lacks
// dynamic_link_kelv_assign_lib_fp; *error then tells why (for -ENOEXEC, a clause: "it is
// built for aarch64, not for x86-64 as this program is"), and plugin->file names the file
// where the loader found one. The plug-in stays loaded until kelv_plugin_close.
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
