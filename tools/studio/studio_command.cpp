#include "studio_command.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <thread>

#include "studio_server.h"
#include "tune_values.h"

int run_studio(const std::string& path, int port) {
    std::string bytes, error;
    if (!read_whole_file(path, &bytes, &error)) {
        fprintf(stderr, "smartpa-tune: %s\n", error.c_str());
        return 2;
    }
    const StudioServerPtr server = studio_bind(path, port, &error);
    if (!server) {
        fprintf(stderr, "smartpa-tune: %s\n", error.c_str());
        return 2;
    }
    // The signals are taken here, by sigwait, not by a handler: stopping the server is
    // no work for a signal handler. The serving thread inherits the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    printf("smartpa-tune studio: %s\nopen %s\n(only this machine can reach it; Ctrl-C stops it)\n",
           path.c_str(), studio_url(*server).c_str());
    fflush(stdout);
    bool served = true;
    std::thread serving([&] { served = studio_serve(server.get()); });
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    studio_stop(server.get());
    serving.join();
    if (!served) {
        fprintf(stderr, "smartpa-tune: the studio server stopped with an error\n");
        return 2;
    }
    return 0;
}
