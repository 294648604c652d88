// A stand-in plug-in for smartpa-host's tests: the plug-in of this build behind it, but
// its load first moves PATH.next and PATH.sig.next over the tuning file PATH and its
// signature, as another writer would replace them while the host loads the file. The
// swap happens inside the call, so the host's tests of a file changed during the load
// need no timing.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "kelv.h"

namespace {

kelv_load_param_fn plugin_load_param = nullptr;

int swapping_load_param(const string_buf_t* unused, const string_buf_t* param_path, log_callback log) {
    const std::string path(param_path->text, param_path->length);
    rename((path + ".next").c_str(), path.c_str());
    rename((path + ".sig.next").c_str(), (path + ".sig").c_str());
    return plugin_load_param(unused, param_path, log);
}

}  // namespace

extern "C" SMARTPA_EXPORT void dynamic_link_kelv_assign_lib_fp(kelv_lib_api_t* api) {
    // Held for the life of the process, as the host holds this library.
    void* plugin = dlopen(SMARTPA_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    using Bind = void (*)(kelv_lib_api_t*);
    Bind bind = plugin != nullptr ? reinterpret_cast<Bind>(dlsym(plugin, "dynamic_link_kelv_assign_lib_fp")) : nullptr;
    if (bind == nullptr) {
        fprintf(stderr, "swapping plug-in: cannot load %s: %s\n", SMARTPA_PLUGIN_PATH, dlerror());
        return;
    }
    bind(api);
    plugin_load_param = api->load_param;
    api->load_param = swapping_load_param;
}
