// smartpa-tune peq: the equaliser as a filter list, or from one.
#include "tune_commands.h"

#include "encoding.h"
#include "exit_codes.h"
#include "files.h"
#include "fit.h"
#include "messages.h"
#include "peq.h"

namespace {

// Carries a mode's equaliser to or from a filter list in text. Both directions share the checks of
// the arguments and the loading of the block, then part: export turns chosen bands into text and
// returns, while import reads a list, works out new sections from it and the present ones, sets
// them in the block in memory, and has write_judged_units judge and write the whole file as units.
// An empty list of bands in places stands for the default choice in both.
const char kPeqUsage[] =
    "usage: smartpa-tune peq FILE --mode N --export [--bands LIST] [-o LIST]\n"
    "       smartpa-tune peq FILE --mode N --import LIST [--bands LIST] [--channel NAME]\n"
    "                    [--boost-budget DB] -o UNITS\n"
    "\n"
    "Filter lists, the parametric-equaliser text of room-correction programs:\n"
    "\n"
    "  Preamp: -6.2 dB\n"
    "  Filter 1: ON PK Fc 1000 Hz Gain -3.0 dB Q 1.41\n"
    "\n"
    "Kinds: PK (Fc, Gain, Q), LS/HS (Fc, Gain, Q or slope 1), LSC/HSC (Fc, Gain, Q), LP/HP\n"
    "(Fc, Q or 0.7071), LPQ/HPQ, NO, AP, BP (Fc, Q), at 48 kHz; OFF filters and None are\n"
    "skipped, other lines (titles, dates) passed over.\n"
    "\n"
    "A band is protective when it holds a high- or low-pass, notch, band-pass, all-pass or\n"
    "coefficients; the others (flat, peak, shelf, and a plain gain, which is a list's preamp)\n"
    "are the ones a list sets. Filter K stands for the K-th band of --bands, or by default:\n"
    "  --export  the bands of the cascade (0 to EQ_NBANDS - 1) that a list sets, the gain\n"
    "            band as the Preamp line, a flat band as OFF None, in digits that import\n"
    "            back to the same words;\n"
    "  --import  the same bands, then the bands past EQ_NBANDS up to the first protective\n"
    "            one (EQ_NBANDS is raised to take them in, their dormant designs replaced);\n"
    "            protective bands are kept, the bands of the cascade that no filter sets\n"
    "            are flat. A list with more filters than that is refused, naming the count.\n"
    "            --bands names the bands itself (a protective one named is replaced, with a\n"
    "            note); a filter past EQ_NBANDS raises it only when --bands names every band\n"
    "            that would join the cascade.\n"
    "A negative Preamp (lines add up) becomes a plain-gain section, gain G dB, in a free flat\n"
    "band of the cascade, or in band EQ_NBANDS when it is flat (raising the count by one);\n"
    "when none is free it is left out with a note giving the cascade's peak. A positive\n"
    "Preamp is refused. A list with Channel lines (Channel: L) is refused, naming them,\n"
    "unless --channel NAME takes one. A GraphicEQ line is refused: fit --target takes it.\n"
    "--import writes a units file of every section of FILE (as decode without --mode does)\n"
    "with section N's equaliser set, once the rules of meaning find no error in it (each\n"
    "finding is told at its line of UNITS, --boost-budget DB as for lint); a fault of LIST\n"
    "is told as LIST:LINE: message.\n"
    "\n"
    "Exit status: 0 written; 2 bad usage; 3 FILE or LIST cannot be read or is wrong, or a\n"
    "band cannot be exported; 4 the output cannot be written; 6 the read of FILE fails\n"
    "before section N; 7 FILE has no section N.\n";

// FILE is only read, in either direction. The same error string serves several calls, each of
// which is followed at once by a return if it fails.
int run_peq(const Options& options) {
    std::vector<long> modes;
    const bool exporting = options.has("export");
    const std::string* list = options.value("import");
    // exporting == (list != nullptr) is true when both directions are asked for and when neither
    // is, so exactly one must be given. Import also needs -o, while export may go to standard
    // output, and --channel has a meaning only for a list being read.
    if (options.operands.size() != 1 || !modes_of(options, &modes) || modes.size() != 1 ||
        exporting == (list != nullptr) || (list != nullptr && !options.has("output")) ||
        (exporting && options.has("channel"))) {
        return usage_error(kPeqUsage, "peq takes one FILE, one --mode from 0 to 255, and --export or --import LIST -o UNITS");
    }
    FilterListPlaces places;
    // Without --bands the list stays empty, and the code below reads that as a request for the
    // default bands.
    if (const std::string* text = options.value("bands"); text != nullptr && !parse_band_list(*text, &places.bands)) {
        return usage_error(kPeqUsage, "--bands takes bands from 0 to 9, rising: 2-9 or 2,4,6");
    }
    if (const std::string* channel = options.value("channel")) {
        // An empty name is refused because an empty places.channel means that no channel was asked
        // for; the option would otherwise be ignored in silence.
        if (channel->empty()) return usage_error(kPeqUsage, "--channel takes the name of a channel of the list, such as L");
        places.channel = *channel;
    }
    RuleOptions rule_options;
    int status = kExitOk;
    if (!rule_options_of(options, kPeqUsage, &rule_options, &status)) return status;
    const std::string& path = options.operands[0];
    if (const int status = declare_inputs(options, {{"FILE", path}})) return status;
    ModeBlock block;
    TuningRead read;
    std::string error;
    if (const int status = load_block(path, modes[0], &block, &read)) return status;
    // The sections and the count in use are kept apart because an import may go past the count,
    // into bands that hold a design but are not yet in the cascade.
    const std::vector<SectionWords> sections = equaliser_sections(block.bytes.data());
    const int in_use = equaliser_bands_in_use(block.bytes.data());
    if (exporting) {
        // Bands named by the user are taken as they are; the default picks from the cascade those
        // that a list can set.
        std::vector<int> bands = places.bands.empty() ? list_bands_in_use(sections, in_use) : places.bands;
        // Only the default choice can be empty here. It is refused with a hint to name the bands,
        // so that no empty list is written as though the export had worked.
        if (bands.empty()) {
            return fail(kExitInput, "no band to export: the cascade has no flat, peak, shelf or gain band; name them "
                                    "with --bands");
        }
        std::string text;
        if (!export_filter_list(sections, bands, &text, &error)) return fail(kExitInput, "%s", error.c_str());
        return write_output(options.value("output"), text);
    }
    std::string text;
    if (!read_file(*list, &text, &error, kMeasurementFileLimit)) return fail(kExitInput, "%s", error.c_str());
    ImportedEqualiser imported;
    // The import needs the present sections and count as well as the text, since protective bands
    // keep what they hold and the free places depend on them. It fills imported and leaves the
    // block alone, so a faulty list changes nothing.
    if (!import_filter_list(text, *list, places, sections, in_use, &imported, &error)) {
        return fail(kExitInput, "%s", error.c_str());
    }
    // The notes are told before the result is judged and written, so they appear even if a rule
    // then refuses the section.
    for (const std::string& note : imported.notes) print_error("note: %s", note.c_str());
    set_equaliser_sections(&block, imported.sections);
    // The count is set only when the import changed it. With 5 bands in use and a list that needs
    // 7, it becomes 7, without which the two added bands would be outside the cascade.
    if (imported.bands_in_use != in_use) set_equaliser_bands_in_use(&block, imported.bands_in_use);
    const long mode = modes[0];
    // The last argument is the heading, a # comment that encode skips. It names the file, the mode
    // and the list, and for --channel L ends in ", channel L".
    return write_judged_units(options, rule_options, read, mode, block,
                              "# " + path + ", mode " + std::to_string(mode) + ", its equaliser from the filter list " +
                                  *list + (places.channel.empty() ? "" : ", channel " + places.channel) + "\n");
}

}  // namespace

Command peq_command() {
    // Of the rules' options only the boost budget is offered, so no speaker profile can be given
    // and the rules that need one do not run here.
    return {"peq", kPeqUsage, {kModeOption, kOutputOption, {"export", 0, false}, {"import", 0, true}, {"bands", 0, true},
                              {"channel", 0, true}, kBoostBudgetOption}, run_peq};
}
