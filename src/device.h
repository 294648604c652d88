// Values that come from the device rather than from the parameter file.
#pragma once

#include <cstdint>

// Reads the mixer controls "T0_SEL" and "Chip_Rev" of card 0 and stores T0 (the value
// plus 22) and CHIP_REV into default_param_block. A failed read leaves the affected
// words as they were; nothing is reported to the caller. The mixer is closed on every
// path.
void smartpa_get_initial_coeff();

// The amplifier's calibration value from NVRAM, or the table library's default when the
// service is not ready or the record has the wrong length; -1 when neither can be had.
// Waits up to ten times 100 ms for the service. Leaves no library or record open.
int32_t smartpa_get_nv_calib_dcr();
