// Stands in for bionic's <sys/system_properties.h>, which <cutils/properties.h> includes
// and Debian does not package: only the two sizes, with the values bionic documents.
#pragma once
#define PROP_NAME_MAX 32
#define PROP_VALUE_MAX 92
