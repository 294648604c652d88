// The equaliser's cascade in use written for programs that audition it on a computer:
// each section's exact coefficients at the block's 48 kHz, in the layout each program
// reads.
#pragma once

#include <string>
#include <vector>

#include "encoding.h"

enum class ExportFormat {
    kCamillaDsp,  // a config: filters of type Biquad with Free parameters, and a pipeline applying them in order
    kMiniDsp,     // biquad1, b0=..., b1=..., b2=..., a1=..., a2=..., with a1 and a2 of the opposite sign
    kSos,         // one section a line as b0,b1,b2,1,a1,a2 (the second-order sections of SciPy)
};

// "camilladsp", "minidsp", "sos"; false for another name.
bool parse_export_format(const std::string& name, ExportFormat* format);

// The sections in the format, in cascade order; about, one line on what they are, goes
// into the comment of the formats that have one. Each coefficient is the word / 2^24 in
// the fewest digits that read back to the same double, so exactly the block's value. With
// no section, one flat section is written, which passes its input as the empty cascade does.
std::string export_cascade(const std::vector<SectionWords>& sections, ExportFormat format, const std::string& about);
