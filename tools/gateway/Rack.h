#pragma once
#include <signal.h>

#include <string>
#include <vector>

#include "Options.h"

namespace gateway {

// One BMC of a rack file line: "NAME HOST[:PORT] USER PASSWORD-FILE".
struct RackEntry {
    std::string name, host, user, passwordFile;
    int port = 5900;
};

// Parses a rack file; false with the first bad line's number and reason in error.
bool ParseRack(const std::string& text, std::vector<RackEntry>& out, std::string& error);

// Supervises one gateway process per entry and serves the index page; returns the exit
// status once a signal of `signals` arrives.
int RunRack(const Options& options, const char* self, const sigset_t& signals);

}  // namespace gateway
