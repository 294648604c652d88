// How the studio's server holds its connections: cpp-httplib parses each request and
// routes it, and this layer bounds what a client can hold. Every connection has a thread
// of a fixed pool; a request must arrive whole within a time limit counted from its first
// byte (a client that sends one byte a second is cut off, not waited for), a connection
// idle between requests is closed after a while, and stop wakes every waiting connection
// at once. The library's own per-read timeout cannot do the first (each byte restarts it),
// nor its keep-alive wait the last (it sleeps its whole timeout).
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "studio_limits.h"

class StudioHttp : public httplib::Server {
public:
    explicit StudioHttp(const StudioLimits& limits);
    ~StudioHttp() override;
    // Wakes every connection: those idle or amid a request are closed, answers being
    // written are finished. Then stops the library's accept loop.
    void stop_all();
    // Once bound: a listen queue as long as the pool, in place of the library's 5, so a
    // burst of clients is not dropped and made to retry.
    void widen_backlog();

private:
    bool process_and_close_socket(socket_t sock) override;

    StudioLimits limits_;
    int stop_fd_ = -1;  // an eventfd, readable once stop_all was called
};
