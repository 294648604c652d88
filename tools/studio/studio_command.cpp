#include "studio_command.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "exit_codes.h"
#include "files.h"
#include "messages.h"
#include "studio_server.h"

namespace {

// With keys, FILE.sig is an output, not a declared input: FILE~ is held apart from it here,
// in the words declare_files uses.
bool same_file_refused(const std::string& output, const char* role, const std::string& input, std::string* error) {
    if (!same_file(output, input)) return true;
    *error = "cannot write " + output + ": it is the same file as the input " + role + " (" + input + ")";
    return false;
}

}  // namespace

int run_studio(const std::string& path, int port, const RuleOptions& rule_options, const StudioSigning& signing) {
    const bool keys = !signing.user_key.empty();
    // It reads FILE and FILE.sig, and the keys when it signs; FILE~, which a save writes,
    // must be none of them, nor FILE.sig, which Sign writes, FILE or a key.
    std::vector<InputFile> inputs = {{"FILE", path}};
    if (keys) {
        inputs.push_back({"--user-key", signing.user_key});
        inputs.push_back({"--cert", signing.cert});
    } else {
        inputs.push_back({"FILE.sig", path + ".sig"});
    }
    std::vector<std::string> outputs = {path + "~"};
    if (keys) outputs.push_back(path + ".sig");
    if (const int status = declare_files(inputs, outputs)) return status;
    std::string bytes, error;  // read once here, so that a wrong FILE fails at start
    if (keys && !same_file_refused(path + "~", "FILE.sig", path + ".sig", &error)) {
        return fail(kExitOutput, "%s", error.c_str());
    }
    if (!read_tuning_file(path, &bytes, &error)) return fail(kExitInput, "%s", error.c_str());
    // The keys are only looked at here, so that a wrong path fails at start; they are
    // read at each signing, and kept no longer.
    if (keys) {
        for (const std::string* key : {&signing.user_key, &signing.cert}) {
            const int fd = open_input(*key, kMaxInputSize, nullptr, &error);
            if (fd < 0) return fail(kExitInput, "%s", error.c_str());
            close(fd);
        }
    }
    const StudioServerPtr server = studio_bind(path, port, &error, StudioLimits(), rule_options, signing);
    if (!server) return fail(kExitOutput, "%s", error.c_str());
    // The signals are taken here, by sigwait, not by a handler: stopping the server is
    // no work for a signal handler. The serving thread inherits the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // Nobody can open a page whose address was not shown.
    if (!write_standard_output(format_text("smartpa-tune studio: %s\nopen %s\n(only this machine can reach it; "
                                           "Ctrl-C stops it)\n",
                                           path.c_str(), studio_url(*server).c_str()),
                               &error)) {
        return fail(kExitOutput, "%s", error.c_str());
    }
    bool served = true;
    std::thread serving([&] {
        served = studio_serve(server.get());
        // A server that ends by itself wakes the sigwait below: the signal is blocked in
        // every thread, so it waits for sigwait to take it.
        if (!served) kill(getpid(), SIGTERM);
    });
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    studio_stop(server.get());
    serving.join();
    if (!served) return fail(kExitOutput, "the studio's server stopped with an error");
    return kExitOk;
}
