// Where one HTTP/1.1 request ends in the bytes a connection sent: its head up to the
// blank line, then a body of Content-Length bytes or a chunked body to its last chunk.
// The studio's server reads each request whole before it hands it on, so the parser that
// answers it sees exactly these bytes, never a part of the next request nor the rest of a
// body it did not read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr size_t kStudioMaxHead = 16 * 1024;

struct RequestFrame {
    enum class State { kIncomplete, kComplete, kRefused };
    State state = State::kIncomplete;
    size_t size = 0;                // kComplete: the request's bytes, head and body
    bool expects_continue = false;  // the head is whole and asks for "100 Continue" before its body
    int status = 0;                 // kRefused: 400, 413, 431 or 501
    std::string message;            // kRefused: what the answer says, "refused: ..."
};

// Frames one request at a time. Each call of next is given every byte the connection
// sent since the request's first byte: the bytes of the last call, with more at the end.
// Work done once is not done again, so a client sending a byte at a time costs a byte's
// work each time. A request is refused at the first byte that breaks a bound: a head
// longer than kStudioMaxHead (431), a body that would hold more than max_body bytes (413,
// a chunked one as soon as its chunks pass the bound), a length or chunk that is not a
// number, two lengths, or a length beside chunks (400), a transfer coding other than
// chunked (501).
class RequestFramer {
public:
    explicit RequestFramer(size_t max_body) : max_body_(max_body) {}
    RequestFrame next(std::string_view bytes);
    // For the next request, whose first byte starts the bytes of the next call.
    void reset() { *this = RequestFramer(max_body_); }

private:
    RequestFrame refuse(int status, const std::string& message);
    RequestFrame refuse_too_large();  // 413: a body past max_body_
    RequestFrame read_head(std::string_view bytes);  // kIncomplete once the head is whole
    RequestFrame read_chunks(std::string_view bytes);

    size_t max_body_;
    size_t head_size_ = 0;   // once the head is whole
    size_t scanned_ = 0;     // bytes searched for the end of the head, or framed of the chunks
    bool chunked_ = false;
    size_t length_ = 0;      // of a body with Content-Length
    size_t body_ = 0;        // a chunked body's bytes so far
    size_t chunk_left_ = 0;  // of the chunk being read, its line feed included
    bool in_trailer_ = false;
    bool continues_ = false;  // the head asks for "100 Continue"
};
