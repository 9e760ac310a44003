#pragma once
#include <string>
#include <vector>

#include "Listener.h"

namespace gateway {

struct Options {
    // The BMC, as for the console tools.
    std::string host;
    int port = 5900;
    std::string user = "admin";
    std::string passwordFile;
    std::string passwordEnv = "CORVANE_PASSWORD";
    // The VNC side.
    std::string listen = "127.0.0.1:5910";
    std::string clientPasswordFile;
    std::string viewOnlyPasswordFile;
    bool pasteAsKeys = false;
    bool noPower = false;  // no power menu, XVP requests ignored
    std::string tlsCert, tlsKey;
    std::string webRoot = "/usr/share/novnc";
    int reconnectMaxSeconds = 30;
    std::string rack;
    bool verbose = false;
    // Given on the command line (a profile fills in the others).
    bool portGiven = false, userGiven = false, passwordFileGiven = false;
};

// Parses the command line. Returns -1 to go on, otherwise the exit status (0 after --help,
// 1 after an error, which has been printed).
int ParseOptions(int argc, char** argv, Options& out);

// Fills in from the profile named by --host what the command line did not give; false with
// a reason when the profile file cannot be used.
bool ApplyProfile(Options& o, std::string& error);

// First line of a password file, without its line end; false (with a reason) when it
// cannot be read or is empty.
bool ReadPasswordFile(const std::string& path, std::string& out, std::string& error);

}  // namespace gateway
