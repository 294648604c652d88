// smartpa-tune studio FILE [--port N]: serves the page until SIGINT or SIGTERM.
#pragma once

#include <string>

// Prints the address to open on standard output, then answers requests until the process
// is sent SIGINT or SIGTERM. 0 once stopped so; 2, with a message on standard error, when
// FILE cannot be read or the port cannot be bound.
int run_studio(const std::string& path, int port);
