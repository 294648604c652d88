// smartpa-tune studio FILE [--port N]: serves the page until SIGINT or SIGTERM.
#pragma once

#include <string>

#include "rules.h"

// Prints the address to open on standard output, then answers requests, its findings
// judged with rule_options, until the process is sent SIGINT or SIGTERM. kExitOk once stopped so; kExitInput when FILE cannot be read,
// kExitOutput when the port cannot be bound, each after a message on standard error.
int run_studio(const std::string& path, int port, const RuleOptions& rule_options);
