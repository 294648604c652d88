// What one client may hold of the studio's server: its connections' bounds, which
// studio_connections.h enforces.
#pragma once

#include <chrono>
#include <cstddef>

// The most a request's body may hold.
constexpr size_t kStudioMaxBody = 256 * 1024;

struct StudioLimits {
    size_t connections = 256;                         // held open at once; a new one then closes the longest waiting
    size_t workers = 8;                               // requests answered at once; whole requests wait their turn
    std::chrono::milliseconds request_time{10000};    // to read one request, from its first byte
    std::chrono::milliseconds response_time{10000};   // to write one answer
    std::chrono::milliseconds idle_time{5000};        // between two requests of one connection
    size_t requests_per_connection = 100;
};
