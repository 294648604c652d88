// smartpa-tune studio: a page on this machine to tune a file in a browser.
#include "tune_commands.h"

#include "studio_command.h"

namespace {

// Checks the command line of the studio and hands over to run_studio, which does the serving and
// whose result becomes the exit status. run_studio_command gathers three things on the way: the
// port, the options of the rules with any speaker profiles, and the pair of signing files. Each is
// checked before the next, so a usage mistake ends the command before a page is served.
const char kStudioUsage[] =
    "usage: smartpa-tune studio FILE [--port N] [--boost-budget DB]\n"
    "                           [--user-key USER.pem --cert USER.cert]\n"
    "           [--speaker PROFILE ... [--excursion-budget DB] [--power-budget DB]]\n"
    "\n"
    "Serves a page for tuning FILE in a browser: its modes, every variable grouped as the\n"
    "block groups them and in its units, the equaliser's and the MBDRC's response curves\n"
    "redrawn as a value is edited, lint findings beside their lines, a diff of two modes,\n"
    "and saving (the previous file kept as FILE~; sign FILE again afterwards). It prints\n"
    "the address to open, http://127.0.0.1:PORT/TOKEN/: it listens on this machine only\n"
    "and answers that address alone, its random token included. Without --port the\n"
    "system picks a free port. SIGINT (Ctrl-C) or SIGTERM stops it.\n"
    "\n"
    "The page shows the findings of the rules of meaning beside their variables, as lint\n"
    "tells them (--boost-budget DB: the largest gain of the equaliser's cascade without a\n"
    "warning, 12 by default). Save writes an edit that brings an error only once the\n"
    "person has confirmed it in a dialog that names the error (as set's --allow-errors).\n"
    "Edits not saved are kept in the user's cache folder (XDG_CACHE_HOME, else ~/.cache)\n"
    "and offered back by the next studio on FILE.\n"
    "\n"
    "With --speaker PROFILE (as lint takes it), a panel beside the equaliser draws the\n"
    "cone's excursion and the coil's power of the mode's speaker, flat and with the\n"
    "equaliser as edited, with the findings of the rules that use the profile, and each\n"
    "word the profile declares is shown in its unit.\n"
    "\n"
    "  --user-key USER.pem  with --cert: the page's Sign signs FILE after a save, as\n"
    "  --cert USER.cert     smartpa-sign sign does (its release gate included), with the\n"
    "                       scope of the FILE.sig it replaces or the one typed in the page.\n"
    "                       The key is read at each signing only. Whoever holds the\n"
    "                       address, its token, can then sign FILE.\n"
    "\n"
    "Exit status: 0 stopped; 2 bad usage; 3 FILE, a key or a PROFILE cannot be read or is\n"
    "wrong; 4 the port cannot be had, or FILE~ (FILE.sig with keys) is one of the files read.\n";

int run_studio_command(const Options& options) {
    if (options.operands.size() != 1) return usage_error(kStudioUsage, "studio takes one FILE");
    // 0 is both the default and an accepted value, and leaves the choice of a free port to the
    // system.
    long port = 0;
    if (const std::string* text = options.value("port"); text != nullptr && !parse_number(*text, 0, 65535, &port)) {
        return usage_error(kStudioUsage, "--port takes a number from 0 to 65535");
    }
    RuleOptions rule_options;
    int status = 0;
    // When this returns false, the reason has been dealt with and status holds the exit code to
    // return.
    if (!rule_options_of(options, kStudioUsage, &rule_options, &status)) return status;
    StudioSigning signing;
    const std::string* user_key = options.value("user-key");
    const std::string* cert = options.value("cert");
    // The two tests differ exactly when one option is given without the other. Both absent is fine
    // and leaves signing as it was built, without keys.
    if ((user_key == nullptr) != (cert == nullptr)) {
        return usage_error(kStudioUsage, "--user-key and --cert go together");
    }
    if (user_key != nullptr) {
        // What is passed on are the paths, not the contents: the key file is not opened here.
        signing.user_key = *user_key;
        signing.cert = *cert;
    }
    // The port was limited to 65535 above, so narrowing it to int loses nothing.
    return run_studio(options.operands[0], static_cast<int>(port), rule_options, signing);
}

}  // namespace

Command studio_command() {
    // The three options named here are the studio's own; rule_option_specs adds those that
    // rule_options_of reads, such as --boost-budget.
    return {"studio", kStudioUsage, rule_option_specs({{"port", 0, true}, {"user-key", 0, true}, {"cert", 0, true}}),
            run_studio_command};
}
