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

int run_studio(const std::string& path, int port, const RuleOptions& rule_options) {
    // It reads FILE and FILE.sig; FILE~, which a save writes, must be neither.
    if (const int status = declare_files({{"FILE", path}, {"FILE.sig", path + ".sig"}}, {path + "~"})) return status;
    std::string bytes, error;  // read once here, so that a wrong FILE fails at start
    if (!read_tuning_file(path, &bytes, &error)) return fail(kExitInput, "%s", error.c_str());
    const StudioServerPtr server = studio_bind(path, port, &error, StudioLimits(), rule_options);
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
