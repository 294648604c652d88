// How the studio's server holds its connections: cpp-httplib parses each request and
// routes it, and this layer decides what a client can hold. One thread, the front,
// waits on every open connection at once (poll) and reads each request whole, head and
// body, under the bounds of studio_framing.h; only then does one of a few workers take
// it, answer it and write the answer, and hand the connection back to the front. So a
// client that sends a request slowly, or holds a connection idle, holds no worker, and
// the parser never sees a byte past the request it answers (a body left unread by a
// refusal cannot be taken for the next request). A request must arrive whole within a
// time limit counted from its first byte, a connection idle between requests is closed
// after a while, and stop closes every connection the front holds at once.
//
// cpp-httplib 0.11 (Debian's) reads each request on a thread of its pool, from the
// first byte of its head: a hundred slow local clients took every thread. Its accept
// loop is therefore not used; the front is this class's own.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "studio_limits.h"

struct StudioConnection;

class StudioHttp : public httplib::Server {
public:
    StudioHttp(const StudioLimits& limits, size_t max_body);
    ~StudioHttp() override;
    // Once bound: runs the front until stop_all, the workers beside it. False when no
    // port is bound or the workers cannot start.
    bool serve();
    // Ends serve at once, from any thread: connections idle or amid a request are
    // closed, answers being written are finished. Before serve, serve ends at once.
    void stop_all();

private:
    struct Job {
        std::unique_ptr<StudioConnection> connection;
        std::string request;
        bool continued = false;  // the front said "100 Continue" for it
    };

    void work();
    void answer(Job job);
    // Frames what connection holds; true when the front keeps waiting on it.
    bool advance(std::unique_ptr<StudioConnection>& connection);
    void give_back(std::unique_ptr<StudioConnection> connection);

    StudioLimits limits_;
    size_t max_body_;
    int stop_fd_ = -1;  // an eventfd, readable once stop_all was called
    int wake_fd_ = -1;  // an eventfd: a worker gave a connection back
    std::atomic<bool> stopping_{false};

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;
    std::vector<std::unique_ptr<StudioConnection>> given_back_;
    bool shutdown_ = false;
};
