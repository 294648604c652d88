// smartpa-tune studio FILE [--port N] [--user-key K --cert C]: serves the page until
// SIGINT or SIGTERM.
#pragma once

#include <string>

#include "rules.h"
#include "studio_signing.h"

// Prints the address to open on standard output, then answers requests, its findings
// judged with rule_options and the page signing with signing's keys when given, until the
// process is sent SIGINT or SIGTERM. kExitOk once stopped so; kExitInput when FILE or a key
// cannot be read, kExitOutput when the port cannot be bound or FILE~ (or FILE.sig, with
// keys) is an input, each after a message on standard error.
int run_studio(const std::string& path, int port, const RuleOptions& rule_options,
               const StudioSigning& signing = StudioSigning());
