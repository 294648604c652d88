#include "studio_connections.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

// A pool of threads, each taking one connection at a time, with a bounded queue: when it
// is full the accept loop waits, and further clients wait in the kernel's backlog.
class BoundedPool : public httplib::TaskQueue {
public:
    explicit BoundedPool(size_t threads) : limit_(threads) {
        for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
    }
    void enqueue(std::function<void()> task) override {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [this] { return jobs_.size() < limit_ || shutdown_; });
        jobs_.push_back(std::move(task));
        ready_.notify_one();
    }
    void shutdown() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            shutdown_ = true;
        }
        ready_.notify_all();
        room_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }

private:
    void work() {
        while (true) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [this] { return !jobs_.empty() || shutdown_; });
                if (jobs_.empty()) return;
                task = std::move(jobs_.front());
                jobs_.pop_front();
                room_.notify_one();
            }
            task();
        }
    }

    const size_t limit_;
    std::vector<std::thread> threads_;
    std::deque<std::function<void()>> jobs_;
    bool shutdown_ = false;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
};

// One connection's socket, read under the deadline of the request being read and written
// under that of the answer being written.
class ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(int fd, int stop_fd, const StudioLimits& limits) : fd_(fd), stop_fd_(stop_fd), limits_(limits) {}

    // Waits for the first byte of the next request: false when the connection stays idle
    // too long, ends, or the server stops.
    bool next_request() {
        if (buffered_ == 0 && !wait(POLLIN, Clock::now() + limits_.idle_time, true)) return false;
        read_deadline_ = Clock::now() + limits_.request_time;
        write_deadline_.reset();
        return true;
    }

    bool is_readable() const override { return buffered_ > 0 || wait(POLLIN, read_deadline_, true); }
    bool is_writable() const override { return wait(POLLOUT, write_deadline(), false); }

    ssize_t read(char* ptr, size_t size) override {
        if (buffered_ == 0) {
            if (!wait(POLLIN, read_deadline_, true)) return -1;
            ssize_t got;
            do {
                got = recv(fd_, buffer_, sizeof(buffer_), 0);
            } while (got < 0 && errno == EINTR);
            if (got <= 0) return got;
            start_ = 0;
            buffered_ = static_cast<size_t>(got);
        }
        const size_t n = std::min(size, buffered_);
        memcpy(ptr, buffer_ + start_, n);
        start_ += n;
        buffered_ -= n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!wait(POLLOUT, write_deadline(), false)) return -1;
        ssize_t sent;
        do {
            sent = send(fd_, ptr, size, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        return sent;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address(getpeername, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address(getsockname, ip, port); }
    socket_t socket() const override { return fd_; }

private:
    Clock::time_point write_deadline() const {
        if (!write_deadline_) write_deadline_ = Clock::now() + limits_.response_time;
        return *write_deadline_;
    }

    // Until fd is ready for events or deadline passes; a stop ends a wait to read.
    bool wait(short events, Clock::time_point deadline, bool stoppable) const {
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd fds[2] = {{fd_, events, 0}, {stop_fd_, POLLIN, 0}};
            const int ready = poll(fds, stoppable ? 2 : 1, static_cast<int>(std::min<int64_t>(left.count(), 60000)));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return false;
            if (stoppable && fds[1].revents != 0) return false;
            if (fds[0].revents != 0) return (fds[0].revents & (events | POLLHUP)) != 0;
        }
    }

    void address(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
        sockaddr_storage storage{};
        socklen_t size = sizeof(storage);
        ip.clear();
        port = 0;
        if (get(fd_, reinterpret_cast<sockaddr*>(&storage), &size) != 0) return;
        char text[INET6_ADDRSTRLEN] = "";
        if (storage.ss_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
            inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
            port = ntohs(in->sin_port);
        } else if (storage.ss_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
            inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text));
            port = ntohs(in6->sin6_port);
        }
        ip = text;
    }

    const int fd_;
    const int stop_fd_;
    const StudioLimits& limits_;
    Clock::time_point read_deadline_{};
    mutable std::optional<Clock::time_point> write_deadline_;
    char buffer_[4096];
    size_t start_ = 0;
    size_t buffered_ = 0;
};

}  // namespace

StudioHttp::StudioHttp(const StudioLimits& limits) : limits_(limits) {
    stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const size_t connections = limits_.connections;
    new_task_queue = [connections] { return new BoundedPool(connections); };
    // What the library tells clients in its Keep-Alive header.
    set_keep_alive_max_count(limits_.requests_per_connection);
    set_keep_alive_timeout(std::max<time_t>(1, std::chrono::duration_cast<std::chrono::seconds>(limits_.idle_time).count()));
    // The port is this studio's alone: SO_REUSEADDR only lets a restart bind while the
    // last run's connections linger, where the library's default SO_REUSEPORT would let
    // a second studio listen on the same port and take half the requests.
    set_socket_options([](socket_t sock) {
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
}

StudioHttp::~StudioHttp() {
    if (stop_fd_ >= 0) close(stop_fd_);
}

void StudioHttp::stop_all() {
    const uint64_t one = 1;
    // Fails only when the counter is full, and then every waiter is awake already.
    [[maybe_unused]] const ssize_t written = ::write(stop_fd_, &one, sizeof(one));
    // The library's stop() does nothing until its accept loop runs, so a stop that came
    // first was lost. Closing the listening socket here is what stop() does, and the loop
    // ends on it whenever it starts.
    const socket_t listening = svr_sock_.exchange(INVALID_SOCKET);
    if (listening != INVALID_SOCKET) {
        shutdown(listening, SHUT_RDWR);
        close(listening);
    }
}

void StudioHttp::widen_backlog() {
    ::listen(svr_sock_, static_cast<int>(std::max<size_t>(limits_.connections, 5)));
}

bool StudioHttp::process_and_close_socket(socket_t sock) {
    ConnectionStream stream(sock, stop_fd_, limits_);
    for (size_t served = 0; served < limits_.requests_per_connection && stream.next_request(); ++served) {
        bool closed = false;
        const bool last = served + 1 == limits_.requests_per_connection;
        if (!process_request(stream, last, closed, nullptr) || closed) break;
    }
    shutdown(sock, SHUT_RDWR);
    close(sock);
    return true;
}
