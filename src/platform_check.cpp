// Compiles only when platform.h agrees with the platform's own headers: liblog's
// <android/log.h>, libcutils' <cutils/properties.h> and tinyalsa's <tinyalsa/asoundlib.h>.
// A prototype that differs is a conflicting redeclaration of a C function; a constant that
// differs fails a static_assert. It defines nothing. Android.bp compiles it into the
// plug-in, against the headers the device's libraries export; scripts/ci-android compiles
// it against Debian's liblog and libcutils headers. libnvram's header is the vendor's own
// and has no public form to check against.
#include <cstdint>

// Our constants under other names, so that the platform's can stand beside them.
#define ANDROID_LOG_DEBUG smartpa_ANDROID_LOG_DEBUG
#define ANDROID_LOG_ERROR smartpa_ANDROID_LOG_ERROR
#define PROPERTY_VALUE_MAX smartpa_PROPERTY_VALUE_MAX
#include "platform.h"
#undef ANDROID_LOG_DEBUG
#undef ANDROID_LOG_ERROR
#undef PROPERTY_VALUE_MAX

#include <android/log.h>
#include <cutils/properties.h>
// Debian does not package tinyalsa's header; where it is there, it is checked too.
#if __has_include(<tinyalsa/asoundlib.h>)
#include <tinyalsa/asoundlib.h>
#endif

// tinyalsa's prototypes of the four calls the plug-in makes.
extern "C" {
struct mixer* mixer_open(unsigned int card);
struct mixer_ctl* mixer_get_ctl_by_name(struct mixer* mixer, const char* name);
int mixer_ctl_get_value(const struct mixer_ctl* ctl, unsigned int id);
void mixer_close(struct mixer* mixer);
}

static_assert(int{smartpa_ANDROID_LOG_DEBUG} == int{ANDROID_LOG_DEBUG}, "liblog's DEBUG priority");
static_assert(int{smartpa_ANDROID_LOG_ERROR} == int{ANDROID_LOG_ERROR}, "liblog's ERROR priority");
static_assert(smartpa_PROPERTY_VALUE_MAX == PROPERTY_VALUE_MAX, "libcutils' value size");
