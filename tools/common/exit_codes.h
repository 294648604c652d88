// The exit statuses of every tool. A script that runs smartpa-host, smartpa-sign,
// smartpa-tune or smartpa-selftest can tell the same outcome by the same number in each;
// the README lists them in one table.
#pragma once

enum ExitCode {
    kExitOk = 0,         // done: block delivered, file verified, nothing passed over, no difference
    kExitFindings = 1,   // done, and the answer is a finding: lines passed over, blocks that differ
    kExitUsage = 2,      // bad usage: an unknown option, a missing or extra argument
    kExitInput = 3,      // an input cannot be read or is wrong (a file, a key, a line of units)
    kExitOutput = 4,     // an output cannot be written; whatever it held before is left as it was
    kExitRefused = 5,    // the plug-in's signature check refuses the tuning file
    kExitReadFails = 6,  // the tuning file's read fails: only the sections before the fault load
    kExitNoSection = 7,  // the tuning file has no section for the mode
    kExitPlugin = 8,     // the plug-in cannot be loaded, or refuses the host's call
    // smartpa-selftest's findings on the device's values, each its own
    kExitMixer = 9,          // the mixer could not be read: T0 or CHIP_REV is the built-in value
    kExitUncalibrated = 10,  // the NVRAM record holds 0: the amplifier is not calibrated
    kExitOutOfRange = 11,    // the calibration value lies outside --r0-range
    kExitRelease = 12,       // the release's scope does not follow the release before it
};
