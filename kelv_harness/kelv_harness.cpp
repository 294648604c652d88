/*
 * Opens a plug-in library, hands it a table of 30 pointer slots to fill, and forwards typed calls
 * through the slots it filled. Opening comes first: the wrappers call straight through the table
 * in KelvPlugin without testing the handle or the slot. Each wrapper builds its host records on
 * the stack, so they last only for that call, and passes the handler's return code back unchanged.
 */
#include "kelv_harness.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstring>

#include "plugin_file.h"

namespace {

// 240 bytes of table over 8-byte pointers gives 30, so slots run from 0 to 29.
constexpr int kSlots = sizeof(kelv_lib_api_t) / sizeof(void*);

void** slots(kelv_lib_api_t* api) { return reinterpret_cast<void**>(api); }
void* const* slots(const kelv_lib_api_t* api) { return reinterpret_cast<void* const*>(api); }

bool is_plugin_slot(int slot) {
    return slot == 0 || slot == 24 || slot == 25 || slot == 26 || slot == 29;
}

// The text is copied by the length the handler reports, not up to a NUL. A nonzero result leaves
// *version as it was.
int get_version(kelv_get_version_fn fn, std::string* version) {
    char text[64] = {};
    string_buf_t buf{sizeof(text), 0, text};
    int rc = fn(&buf);
    if (rc == 0) version->assign(text, buf.length);
    return rc;
}

// Records the handlers only test for presence.
struct HostRecords {
    kelv_task_config_t task{};
    kelv_lib_config_t lib{};
    char empty_text[1] = {};
    string_buf_t custom_info{sizeof(empty_text), 0, empty_text};
};

}  // namespace

// Each slot gets its own non-null value, for example 0x5e570018 for slot 24, so a cleared slot or
// one copied from another slot also shows as changed.
void* kelv_host_sentinel(int slot) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(0x5e570000u + slot));
}

int kelv_plugin_open(const char* path, KelvPlugin* plugin, std::string* error) {
    const bool by_name = strchr(path, '/') == nullptr;
    plugin->file = by_name ? "" : path;
    plugin->unchecked = "";
    if (!by_name) {
        *error = plugin_file_fault(path);
        if (!error->empty()) return -ENOEXEC;
    }
    // RTLD_NOW makes an unresolved function fail here, with a message, instead of at the first
    // handler call.
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        *error = why != nullptr ? why : "dlopen failed";
        return -2;
    }
    using BindFn = void (*)(kelv_lib_api_t*);
    auto bind = reinterpret_cast<BindFn>(dlsym(handle, "dynamic_link_kelv_assign_lib_fp"));
    Dl_info where{};
    // The address of the bind function leads back to the file it was mapped from; without that
    // symbol plugin->file stays empty and the file check below is skipped.
    if (by_name && bind != nullptr && dladdr(reinterpret_cast<void*>(bind), &where) != 0 &&
        where.dli_fname != nullptr) {
        plugin->file = where.dli_fname;
    }
    if (by_name) {
        plugin->unchecked = "the loader chose the file, so it was checked only once loaded: a file that stalls "
                            "or breaks the loader (a FIFO, a file cut short) cannot be refused before";
        *error = plugin->file.empty() ? "" : plugin_file_fault(plugin->file);
        if (!error->empty()) {
            dlclose(handle);
            return -ENOEXEC;
        }
    }
    if (bind == nullptr) {
        *error = std::string(path) + " has no dynamic_link_kelv_assign_lib_fp";
        dlclose(handle);
        return -22;
    }
    // The sentinels must go in before bind, which would otherwise have its handlers overwritten.
    for (int slot = 0; slot < kSlots; ++slot) slots(&plugin->api)[slot] = kelv_host_sentinel(slot);
    bind(&plugin->api);
    // Stored only on success: the failure paths above have already closed the library, so a later
    // kelv_plugin_close does not close it twice.
    plugin->handle = handle;
    return 0;
}

void kelv_plugin_close(KelvPlugin* plugin) {
    if (plugin->handle != nullptr) dlclose(plugin->handle);
    plugin->handle = nullptr;
    // After dlclose the handler pointers may lead into unmapped code, so none are kept.
    plugin->api = kelv_lib_api_t{};
}

bool kelv_plugin_host_slots_untouched(const KelvPlugin& plugin) {
    for (int slot = 0; slot < kSlots; ++slot) {
        if (!is_plugin_slot(slot) && slots(&plugin.api)[slot] != kelv_host_sentinel(slot)) {
            return false;
        }
    }
    return true;
}

int kelv_get_lib_version(const KelvPlugin& plugin, std::string* version) {
    return get_version(plugin.api.get_lib_version, version);
}

int kelv_get_kelv_version(const KelvPlugin& plugin, std::string* version) {
    return get_version(plugin.api.get_kelv_version, version);
}

int kelv_load_param(const KelvPlugin& plugin, const char* param_path, log_callback log) {
    HostRecords host;
    // Capacity counts the NUL and length does not: "a.txt" gives 6 and 5.
    string_buf_t path{static_cast<uint32_t>(strlen(param_path) + 1),
                      static_cast<uint32_t>(strlen(param_path)), const_cast<char*>(param_path)};
    return plugin.api.load_param(&host.custom_info, &path, log);
}

int kelv_query_param_buf_size(const KelvPlugin& plugin, uint8_t task_mode, uint32_t* size,
                              log_callback log) {
    HostRecords host;
    host.task.task_mode = task_mode;
    return plugin.api.query_param_buf_size_by_custom_info(&host.task, &host.lib, &host.custom_info,
                                                          &host.custom_info, &host.custom_info,
                                                          size, log);
}

// The caller sets block's capacity and bytes beforehand; the handler writes into that buffer.
int kelv_get_param_block(const KelvPlugin& plugin, uint8_t task_mode, data_buf_t* block,
                         log_callback log) {
    HostRecords host;
    host.task.task_mode = task_mode;
    return plugin.api.parsing_param_file_by_custom_info(&host.task, &host.lib, &host.custom_info,
                                                        &host.custom_info, &host.custom_info,
                                                        block, log);
}
