#pragma once
#include <signal.h>

#include <string>
#include <vector>

#include "Options.h"

namespace gateway {

class Profiles;

// One BMC of a rack file line: "NAME HOST[:PORT] USER PASSWORD-FILE", or a profile name.
struct RackEntry {
    std::string name, host, user, passwordFile;
    int port = 5900;
};

// Parses a rack file ('#' starts a comment); false with the first bad line's number and
// reason in error. Names are unique and made of letters, digits, '-', '_' and '.'.
// A line of one word is a profile of `profiles` (it must name a password file).
bool ParseRack(const std::string& text, std::vector<RackEntry>& out, std::string& error,
               const Profiles* profiles = nullptr);

// A GET to a gateway on loopback; the status (0 when unreachable), body in out.
int LoopbackGet(int port, const std::string& path, std::string& out, int timeoutMs);
// A connected (blocking) socket to 127.0.0.1:port within timeoutMs, or -1.
int LoopbackConnect(int port, int timeoutMs);
// Sends request to 127.0.0.1:port and reads the whole answer (until the peer closes, at
// most 8 MiB); false unless it is an HTTP/1.1 response with a complete head.
bool LoopbackExchange(int port, const std::string& request, std::string& response, int timeoutMs);

// Supervises one gateway process per entry and serves the index page; returns the exit
// status once a signal of `signals` arrives.
int RunRack(const Options& options, const char* self, const sigset_t& signals);

}  // namespace gateway
