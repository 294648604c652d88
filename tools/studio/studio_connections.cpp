#include "studio_connections.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "studio_framing.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// What a refused client may still send, and for how long, before its connection is
// closed: a close with its bytes unread would reset the connection before the client
// reads why it was refused.
constexpr size_t kDrainBytes = 64 * 1024;
constexpr auto kDrainTime = std::chrono::seconds(1);

const char* reason_of(int status) {
    switch (status) {
        case 400: return "Bad Request";
        case 413: return "Payload Too Large";
        case 431: return "Request Header Fields Too Large";
        default: return "Not Implemented";
    }
}

void close_socket(int fd) {
    shutdown(fd, SHUT_RDWR);
    close(fd);
}

// A small answer on a socket that does not block: all of it, or as much as fits now.
void send_now(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return;
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
}

// One request, read whole by the front, as the library's parser reads it; the answer is
// written to the socket under the answer's deadline.
class RequestStream : public httplib::Stream {
public:
    RequestStream(int fd, const std::string& request, bool continued, const StudioLimits& limits)
        : fd_(fd), request_(request), continued_(continued), deadline_(Clock::now() + limits.response_time) {}

    bool is_readable() const override { return read_ < request_.size(); }
    bool is_writable() const override { return wait_writable(); }

    ssize_t read(char* ptr, size_t size) override {
        const size_t n = std::min(size, request_.size() - read_);
        memcpy(ptr, request_.data() + read_, n);
        read_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        // The front has said it already, before the body arrived.
        if (continued_ && std::string_view(ptr, size) == kContinue) {
            continued_ = false;
            return static_cast<ssize_t>(size);
        }
        while (true) {
            const ssize_t sent = send(fd_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent >= 0) return sent;
            if (errno == EINTR) continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait_writable()) return -1;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address(getpeername, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address(getsockname, ip, port); }
    socket_t socket() const override { return fd_; }

private:
    bool wait_writable() const {
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
            if (left.count() <= 0) return false;
            pollfd ready{fd_, POLLOUT, 0};
            const int n = poll(&ready, 1, static_cast<int>(std::min<int64_t>(left.count(), 60000)));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n > 0) return (ready.revents & POLLOUT) != 0;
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
    const std::string& request_;
    size_t read_ = 0;
    bool continued_;
    const Clock::time_point deadline_;
};

}  // namespace

// A connection while the front holds it, or a worker answers its request.
struct StudioConnection {
    StudioConnection(int socket, size_t max_body) : fd(socket), framer(max_body) {}
    ~StudioConnection() { close_socket(fd); }
    const int fd;
    std::string bytes;  // what the client sent that no request has taken yet
    RequestFramer framer;
    Clock::time_point deadline;       // of the wait it is in
    Clock::time_point waiting_since;  // its wait's start: the longest waiting is closed first when full
    bool reading = false;             // a request's first byte has come
    bool continued = false;           // "100 Continue" said for the request being read
    bool refused = false;             // answered and closing: what it still sends is dropped
    size_t drained = 0;
    size_t served = 0;
};

StudioHttp::StudioHttp(const StudioLimits& limits, size_t max_body) : limits_(limits), max_body_(max_body) {
    stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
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
    if (svr_sock_ != INVALID_SOCKET) close(svr_sock_);  // bound, never served
    if (stop_fd_ >= 0) close(stop_fd_);
    if (wake_fd_ >= 0) close(wake_fd_);
}

void StudioHttp::stop_all() {
    stopping_ = true;
    const uint64_t one = 1;
    // Fails only when the counter is full, and then the front is awake already.
    [[maybe_unused]] const ssize_t written = ::write(stop_fd_, &one, sizeof(one));
}

void StudioHttp::give_back(std::unique_ptr<StudioConnection> connection) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        given_back_.push_back(std::move(connection));
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof(one));
}

void StudioHttp::answer(Job job) {
    StudioConnection& connection = *job.connection;
    RequestStream stream(connection.fd, job.request, job.continued, limits_);
    bool closed = false;
    const bool last = ++connection.served >= limits_.requests_per_connection;
    if (process_request(stream, last, closed, nullptr) && !closed && !last && !stopping_) {
        give_back(std::move(job.connection));
    }
}

void StudioHttp::work() {
    while (true) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ready_.wait(lock, [this] { return !jobs_.empty() || shutdown_; });
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        answer(std::move(job));
    }
}

bool StudioHttp::advance(std::unique_ptr<StudioConnection>& connection) {
    StudioConnection& c = *connection;
    const Clock::time_point now = Clock::now();
    if (c.bytes.empty() && !c.reading) {
        c.deadline = now + limits_.idle_time;
        c.waiting_since = now;
        return true;
    }
    if (!c.reading) {
        c.reading = true;
        c.deadline = now + limits_.request_time;
        c.waiting_since = now;
    }
    const RequestFrame frame = c.framer.next(c.bytes);
    switch (frame.state) {
        case RequestFrame::State::kIncomplete:
            if (frame.expects_continue && !c.continued) {
                send_now(c.fd, kContinue);
                c.continued = true;
            }
            return true;
        case RequestFrame::State::kComplete: {
            Job job;
            job.request = c.bytes.substr(0, frame.size);
            job.continued = c.continued;
            c.bytes.erase(0, frame.size);
            c.framer.reset();
            c.reading = false;
            c.continued = false;
            job.connection = std::move(connection);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                jobs_.push_back(std::move(job));
            }
            ready_.notify_one();
            return false;
        }
        case RequestFrame::State::kRefused: {
            const std::string body = frame.message + "\n";
            send_now(c.fd, "HTTP/1.1 " + std::to_string(frame.status) + " " + reason_of(frame.status) +
                               "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                               std::to_string(body.size()) +
                               "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
                               "Connection: close\r\n\r\n" + body);
            shutdown(c.fd, SHUT_WR);
            c.refused = true;
            c.bytes.clear();
            c.bytes.shrink_to_fit();
            c.deadline = now + kDrainTime;
            return true;
        }
    }
    return true;
}

bool StudioHttp::serve() {
    const int listener = svr_sock_;
    if (listener < 0 || stop_fd_ < 0 || wake_fd_ < 0) return false;
    fcntl(listener, F_SETFL, fcntl(listener, F_GETFL) | O_NONBLOCK);
    // A listen queue as long as the connections held, in place of the library's 5, so
    // a burst of clients is not dropped and made to retry.
    ::listen(listener, static_cast<int>(std::max<size_t>(limits_.connections, 5)));
    std::vector<std::thread> workers;
    for (size_t i = 0; i < std::max<size_t>(limits_.workers, 1); ++i) workers.emplace_back([this] { work(); });

    std::vector<std::unique_ptr<StudioConnection>> held;
    std::vector<pollfd> fds;
    char chunk[64 * 1024];
    while (true) {
        std::vector<std::unique_ptr<StudioConnection>> back;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            back.swap(given_back_);
        }
        for (auto& connection : back) {
            if (advance(connection)) held.push_back(std::move(connection));
        }
        // Connections given to a worker are null now.
        held.erase(std::remove(held.begin(), held.end(), nullptr), held.end());

        Clock::time_point next = Clock::now() + std::chrono::seconds(60);
        fds.assign({{stop_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}, {listener, POLLIN, 0}});
        for (const auto& connection : held) {
            fds.push_back({connection->fd, POLLIN, 0});
            next = std::min(next, connection->deadline);
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count() + 1;
        const int ready = poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(wait, 0)));
        if (ready < 0 && errno != EINTR) break;
        if (fds[0].revents != 0) break;
        if (fds[1].revents != 0) {
            uint64_t count;
            [[maybe_unused]] const ssize_t got = ::read(wake_fd_, &count, sizeof(count));
        }
        const Clock::time_point now = Clock::now();
        for (size_t i = 0; i < held.size(); ++i) {
            std::unique_ptr<StudioConnection>& connection = held[i];
            StudioConnection& c = *connection;
            if (fds[3 + i].revents != 0) {
                ssize_t got;
                do {
                    got = recv(c.fd, chunk, sizeof(chunk), MSG_DONTWAIT);
                } while (got < 0 && errno == EINTR);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    connection.reset();
                    continue;
                }
                if (got > 0 && c.refused) {
                    c.drained += static_cast<size_t>(got);
                    if (c.drained > kDrainBytes) connection.reset();
                    continue;
                }
                if (got > 0) {
                    c.bytes.append(chunk, static_cast<size_t>(got));
                    if (!advance(connection)) continue;
                }
            }
            if (now >= c.deadline) connection.reset();
        }
        held.erase(std::remove(held.begin(), held.end(), nullptr), held.end());
        if (fds[2].revents == 0) continue;
        while (true) {
            const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) break;
            if (held.size() >= limits_.connections) {
                // Full: the connection that has waited longest for its next request, or
                // for the rest of one, makes room.
                const auto oldest = std::min_element(held.begin(), held.end(), [](const auto& a, const auto& b) {
                    return a->waiting_since < b->waiting_since;
                });
                held.erase(oldest);
            }
            auto connection = std::make_unique<StudioConnection>(fd, max_body_);
            advance(connection);
            held.push_back(std::move(connection));
        }
    }
    held.clear();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        shutdown_ = true;
        // Requests read but not yet taken are dropped with their connections.
        jobs_.clear();
    }
    ready_.notify_all();
    for (std::thread& worker : workers) worker.join();
    given_back_.clear();
    svr_sock_ = INVALID_SOCKET;
    close(listener);
    return true;
}
