// smartpa-tune export: the equaliser's cascade of a mode as exact coefficients, for a
// program that auditions it on a computer.
#include "cascade_export.h"
#include "exit_codes.h"
#include "messages.h"
#include "response.h"
#include "tune_commands.h"

namespace {

// Writes one mode's equaliser cascade as filter coefficients in one of three text formats. Control
// runs straight through: the arguments and the format name are checked before the tuning file is
// opened, the mode's block is loaded, its sections in use are taken out, and export_cascade turns
// them into text. No rule of meaning judges the block here, so a cascade that lint would warn
// about is exported without a word.
const char kExportUsage[] =
    "usage: smartpa-tune export FILE --mode N --format camilladsp|minidsp|sos [-o OUT]\n"
    "\n"
    "Writes the equaliser's cascade of mode N (the sections in use, bands 0 to EQ_NBANDS - 1,\n"
    "in order) as each section's exact coefficients, for 48 kHz, the block's rate (at another\n"
    "rate the same coefficients give another response):\n"
    "  camilladsp  a CamillaDSP config (samplerate: 48000): a filter of type Biquad with\n"
    "              parameters {type: Free, b0, b1, b2, a1, a2} for each band, and a\n"
    "              pipeline that applies them in order on channel 0; add the devices\n"
    "  minidsp     miniDSP's biquad text: biquad1, b0=..., b1=..., b2=..., a1=..., a2=...,\n"
    "              with a1 and a2 of the opposite sign, as miniDSP takes them\n"
    "  sos         one section a line as b0,b1,b2,1,a1,a2, SciPy's second-order sections\n"
    "              (numpy.loadtxt(OUT, delimiter=',') reads them)\n"
    "Each coefficient is written in the fewest digits that read back to the word / 2^24\n"
    "exactly. A cascade with no band in use is written as one flat section.\n"
    "\n"
    "Exit status: 0 written; 2 bad usage; 3 FILE cannot be read; 4 OUT (or standard output)\n"
    "cannot be written; 6 the read fails before section N; 7 FILE has no section N.\n";

int run_export(const Options& options) {
    std::vector<long> modes;
    // modes_of must run before modes.size() is tested, as it fills the list; the || keeps that
    // order. Exactly one mode is needed, since the output holds a single cascade.
    if (options.operands.size() != 1 || !modes_of(options, &modes) || modes.size() != 1) {
        return usage_error(kExportUsage, "export takes one FILE and --mode N, from 0 to 255");
    }
    // format has no value until parse_export_format succeeds, so nothing may read it before the
    // check below returns. The null test stands first because --format can be absent, and the name
    // is then not there to dereference.
    ExportFormat format;
    const std::string* format_name = options.value("format");
    if (format_name == nullptr || !parse_export_format(*format_name, &format)) {
        return usage_error(kExportUsage, "--format takes camilladsp, minidsp or sos");
    }
    const std::string& path = options.operands[0];
    if (const int status = declare_inputs(options, {{"FILE", path}})) return status;
    ModeBlock block;
    TuningRead read;
    // The block is used only after a zero status; a failed read or a missing section ends the
    // command here with its own exit status.
    if (const int status = load_block(path, modes[0], &block, &read)) return status;
    const std::vector<SectionWords> sections = sections_in_use(block.bytes.data());
    // The description goes to export_cascade with the sections. For FILE a.txt, mode 2 and five
    // sections it reads "smartpa-tune export of a.txt, mode 2: the equaliser's cascade in use
    // (EQ_NBANDS = 5)". With no section the count is 0 and the text adds that one flat section
    // stands in for it.
    const std::string about = "smartpa-tune export of " + path + ", mode " + std::to_string(modes[0]) +
                              ": the equaliser's cascade in use (EQ_NBANDS = " + std::to_string(sections.size()) +
                              ")" + (sections.empty() ? ", none, as one flat section" : "");
    // miniDSP's text has no comment to say it in.
    if (format == ExportFormat::kMiniDsp) print_error("note: the coefficients are for 48 kHz only");
    return write_output(options.value("output"), export_cascade(sections, format, about));
}

}  // namespace

Command export_command() {
    // The last field of an option's entry says whether it takes a value, as --format does.
    return {"export", kExportUsage, {kModeOption, {"format", 0, true}, kOutputOption}, run_export};
}
