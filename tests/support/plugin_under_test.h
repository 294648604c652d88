// The plug-in that the end-to-end tests load: this build's own, unless SMARTPA_PLUGIN names
// another build of the same sources (scripts/ci-android runs the tests against the plug-in
// that mini-soong builds from Android.bp).
#pragma once

#include <cstdlib>

inline const char* plugin_under_test() {
    const char* other = std::getenv("SMARTPA_PLUGIN");
    return other != nullptr && *other != '\0' ? other : SMARTPA_PLUGIN_PATH;
}
