// The settings of the Linux platform layers as the tools take them (README, "Linux platform
// layers"): --properties FILE (SMARTPA_PROPERTIES), --nvram-dir DIR (SMARTPA_NVRAM_DIR)
// and --mixer FILE (SMARTPA_MIXER). On a device the platform's own libraries answer, and
// the variables mean nothing.
#pragma once

#include <string>

#include "options.h"

// The three options, for a command's specs.
extern const OptionSpec kLayerOptions[3];

// Checks each path given, then sets the layer's variable to it: a mistyped path would
// leave a default in the block without a word. kExitOk, or kExitInput after the reason
// ("--nvram-dir: cannot read DIR: No such file or directory").
int apply_layer_settings(const Options& options);
