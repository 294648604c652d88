/*
 * Checks the paths given for the platform layers, then hands them on as environment variables. The
 * checks all come first, so a bad path returns kExitInput with the environment untouched. An
 * option not given leaves its variable as it was.
 */
#include "layer_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "exit_codes.h"
#include "files.h"
#include "messages.h"

const OptionSpec kLayerOptions[3] = {{"properties", 0, true}, {"nvram-dir", 0, true}, {"mixer", 0, true}};

int apply_layer_settings(const Options& options) {
    std::string error;
    for (const char* option : {"properties", "mixer"}) {
        if (const std::string* file = options.value(option)) {
            // Opening the file is the check itself; the descriptor is closed again because only
            // the path is passed on.
            const int fd = open_input(*file, kMaxInputSize, nullptr, &error);
            if (fd < 0) return fail(kExitInput, "--%s: %s", option, error.c_str());
            close(fd);
        }
    }
    if (const std::string* folder = options.value("nvram-dir")) {
        struct stat status;
        if (stat(folder->c_str(), &status) != 0) {
            return fail(kExitInput, "--nvram-dir: cannot read %s: %s", folder->c_str(), strerror(errno));
        }
        if (!S_ISDIR(status.st_mode)) return fail(kExitInput, "--nvram-dir: %s is not a folder", folder->c_str());
    }
    const struct {
        const char* option;
        const char* variable;
    } kVariables[] = {{"properties", "SMARTPA_PROPERTIES"}, {"nvram-dir", "SMARTPA_NVRAM_DIR"},
                      {"mixer", "SMARTPA_MIXER"}};
    for (const auto& setting : kVariables) {
        // The 1 lets the option win over a value inherited from the caller's environment.
        if (const std::string* value = options.value(setting.option)) setenv(setting.variable, value->c_str(), 1);
    }
    return kExitOk;
}
