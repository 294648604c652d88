/*
 * Finds where one HTTP request ends in a buffer that grows as bytes arrive, without taking bytes
 * out of it. next reads the head first, then waits for the counted length or walks the chunks, and
 * answers incomplete, complete with a size, or refused. Progress is kept between calls as offsets
 * from the request's first byte, so the caller must pass the same bytes from the start again, with
 * more appended, and reset the framer once it has removed a complete request.
 */
#include "studio_framing.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace {

constexpr std::string_view kLineEnd = "\r\n";

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool same_word(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return tolower(static_cast<unsigned char>(x)) == tolower(static_cast<unsigned char>(y));
           });
}

// The bytes a chunked body may take on the wire beyond its data: chunk lines and line
// ends. Twice the data is more than any client that sends chunks of some size needs.
size_t chunk_room(size_t max_body) { return 2 * max_body + 4096; }

}  // namespace

// The refusal is not remembered in the framer, so next must not be asked again for these bytes;
// the front marks the connection refused and drops what follows.
RequestFrame RequestFramer::refuse(int status, const std::string& message) {
    RequestFrame frame;
    frame.state = RequestFrame::State::kRefused;
    frame.status = status;
    frame.message = "refused: " + message;
    return frame;
}

RequestFrame RequestFramer::refuse_too_large() {
    return refuse(413, "a request body may hold " + std::to_string(max_body_) + " bytes at most");
}

RequestFrame RequestFramer::next(std::string_view bytes) {
    if (head_size_ == 0) {
        RequestFrame frame = read_head(bytes);
        // Both tests are needed: read_head sets head_size_ before it looks at the headers, so a
        // refusal can come with the size already set.
        if (head_size_ == 0 || frame.state == RequestFrame::State::kRefused) return frame;
    }
    RequestFrame frame;
    if (chunked_) {
        frame = read_chunks(bytes);
    } else if (bytes.size() >= head_size_ + length_) {
        frame.state = RequestFrame::State::kComplete;
        // Bytes past this size belong to the next request. With a head of 120 and a length of 30,
        // a buffer of 170 gives 150 and leaves 20.
        frame.size = head_size_ + length_;
    }
    frame.expects_continue = frame.state == RequestFrame::State::kIncomplete && continues_;
    return frame;
}

RequestFrame RequestFramer::read_head(std::string_view bytes) {
    // The blank line may be split between two reads, so the search backs up three bytes: with 100
    // scanned and CR LF CR at 97 to 99, it restarts at 97 and finds the end once the last LF is
    // there.
    const size_t from = scanned_ < 3 ? 0 : scanned_ - 3;
    const size_t end = bytes.find("\r\n\r\n", from);
    if (end == std::string_view::npos || end + 4 > kStudioMaxHead) {
        scanned_ = bytes.size();
        if (bytes.size() > kStudioMaxHead) {
            return refuse(431, "a request's head may hold " + std::to_string(kStudioMaxHead) + " bytes at most");
        }
        return {};
    }
    head_size_ = end + 4;
    // The last header keeps its CR LF, so the searches for a line end below always find one.
    std::string_view head = bytes.substr(0, end + 2);
    head.remove_prefix(head.find(kLineEnd) + 2);  // the request line
    int lengths = 0, codings = 0;
    bool continues = false;
    while (!head.empty()) {
        const size_t line_end = head.find(kLineEnd);
        const std::string_view line = head.substr(0, line_end);
        head.remove_prefix(line_end + 2);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;  // not a header: the parser refuses it
        const std::string_view name = trim(line.substr(0, colon));
        const std::string_view value = trim(line.substr(colon + 1));
        if (same_word(name, "Content-Length")) {
            ++lengths;
            // The limit of 19 digits keeps the sum below within 64 bits; a sign or an inner space
            // is refused as well.
            if (value.empty() || value.size() > 19 ||
                !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                return refuse(400, "Content-Length must be a number of bytes");
            }
            length_ = 0;
            for (const char c : value) length_ = length_ * 10 + static_cast<size_t>(c - '0');
        } else if (same_word(name, "Transfer-Encoding")) {
            ++codings;
            if (!same_word(value, "chunked")) return refuse(501, "a body may be sent as it is or chunked, nothing else");
            chunked_ = true;
        } else if (same_word(name, "Expect")) {
            continues = same_word(value, "100-continue");
        }
    }
    // Two equal Content-Length headers are refused too. With neither header, length_ stays 0 and
    // the request ends with its head.
    if (lengths + codings > 1) return refuse(400, "a request gives its body's length once: by Content-Length or chunks");
    if (length_ > max_body_) {
        return refuse_too_large();
    }
    // From here scanned_ marks how far the chunks have been read, no longer how far the head was
    // searched.
    scanned_ = head_size_;
    continues_ = continues;
    return {};
}

RequestFrame RequestFramer::read_chunks(std::string_view bytes) {
    if (bytes.size() - head_size_ > chunk_room(max_body_)) {
        return refuse_too_large();
    }
    while (scanned_ < bytes.size()) {
        if (chunk_left_ > 0) {
            const size_t taken = std::min(chunk_left_, bytes.size() - scanned_);
            scanned_ += taken;
            chunk_left_ -= taken;
            // chunk_left_ counts the closing CR LF, so the check waits until both bytes are in,
            // even if they came in separate reads.
            if (chunk_left_ == 0 && bytes.substr(scanned_ - 2, 2) != kLineEnd) {
                return refuse(400, "a chunk must end with CR LF");
            }
            continue;
        }
        const size_t line_end = bytes.find(kLineEnd, scanned_);
        // scanned_ stays at the start of the unfinished line, which is read again when more bytes
        // come.
        if (line_end == std::string_view::npos) break;
        const std::string_view line = bytes.substr(scanned_, line_end - scanned_);
        scanned_ = line_end + 2;
        if (in_trailer_) {
            if (!line.empty()) continue;
            RequestFrame frame;
            frame.state = RequestFrame::State::kComplete;
            frame.size = scanned_;
            return frame;
        }
        size_t digits = 0;
        uint64_t size = 0;
        while (digits < line.size() && isxdigit(static_cast<unsigned char>(line[digits]))) {
            const char c = static_cast<char>(tolower(static_cast<unsigned char>(line[digits])));
            size = size * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
            // Stopping at the sixteenth digit keeps size from overflowing; the test below then
            // refuses the line.
            if (++digits > 15) break;
        }
        const std::string_view rest = trim(line.substr(digits));
        if (digits == 0 || digits > 15 || (!rest.empty() && rest.front() != ';')) {
            return refuse(400, "a chunk's size must be a hexadecimal number");
        }
        // Comparing with the room left avoids a sum that could wrap: with a limit of 100 and 60
        // taken, 40 passes and 41 is refused.
        if (size > max_body_ - std::min<uint64_t>(body_, max_body_)) {
            return refuse_too_large();
        }
        body_ += size;
        if (size == 0) {
            // The zero chunk has no data to skip; trailer lines are passed over until an empty one
            // ends the request.
            in_trailer_ = true;
        } else {
            chunk_left_ = size + 2;
        }
    }
    return {};
}
