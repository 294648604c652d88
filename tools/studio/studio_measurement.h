// smartpa-tune studio: a measurement and a target beside the equaliser, and the fit. The
// page sends the files' text inside the JSON body; the server parses it with fit's own
// code (measurement.h, target.h) at every request and keeps nothing.
//
//   POST api/measurement {mode, edits, measured?, target?, target_words?, range?, level?}
//       the curves on the studio's grid: the saved cascade of the mode (the ghost beside
//       the edited one), and with measured the measured response less its median over the
//       range, the target at the level a fit sets it at, the predicted response and the
//       residual of the block with the edits (prediction.h)
//   POST api/fit {mode, edits, measured, target?, target_words?, range?, level?, bands?,
//                 max_boost?, max_cut?, q_range?, types?}
//       the fit of the block with the edits, as smartpa-tune fit makes it, with the same
//       limits written the same way ("2-9", "100-10000", 6 or "6", 12, "0.3-8", "peak,lowshelf";
//       a number's text a plain decimal, as parse_decimal in options.h reads it):
//       {edits: the equaliser's two arrays in units, report: fit's lines, rms_before,
//       rms_after}
// measured and target are {name, text}: a file's name (for its messages, NAME:LINE:) and
// its text. target_words is a target in words, flat when neither is given; range is the
// band of the levels (default 100-10000); level is the target's, in the measurement's dB
// (null or absent: the measurement's median over the range). A fault is a 400 with {"error": message}.
#pragma once

#include <string>

#include "studio_replies.h"

StudioReply answer_measurement(const std::string& bytes, const std::string& body);
StudioReply answer_fit(const std::string& bytes, const std::string& body);
