#pragma once
#include <cstdint>
#include <functional>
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
    // The browser page and its WebSocket: ADDR:PORT, "shared" (on --listen), or empty for
    // --listen's address and the next port.
    std::string webListen;
    std::string clientPasswordFile;
    std::string viewOnlyPasswordFile;
    bool pasteAsKeys = false;
    bool noPower = false;  // no power menu, XVP requests ignored
    std::string tlsCert, tlsKey;
    // VeNCrypt for VNC clients (with the certificate): a user name and a password of any length.
    std::string tlsUser = "admin", tlsPasswordFile;
    std::string webRoot = "/usr/share/novnc";
    int reconnectMaxSeconds = 30;
    std::string rack;
    int rackPortFirst = 0, rackPortLast = 0;  // --rack-ports A-B
    int rackBasePort = 0;                     // --rack-base-port N
    bool verbose = false;
    // Session recordings: the directory, the console's name in file names (default the
    // host), whether it goes into its own folder there (a rack's child), when files are cut
    // and which are kept (0: no limit).
    std::string recordDir, recordName;
    bool recordSubdir = false;
    int64_t recordCutSeconds = 3600, recordCutBytes = int64_t(1) << 30;
    int64_t recordKeepSeconds = 0, recordKeepBytes = 0;
    int64_t recordQueueBytes = int64_t(64) << 20;
    // Accounts: the users file, the browser's session lifetimes, the audit trail.
    std::string users;
    int sessionIdleMinutes = 30, sessionMaxHours = 12;
    std::string audit;
    int auditRotateMiB = 10, auditKeep = 5;
    bool auditSyslog = true;
    std::string hashPassword;  // NAME:ROLE: print a users file line and exit
    // Connections: cut off a client without input this long (0 never); clients per console.
    int idleTimeoutSeconds = 0;
    int maxClients = 64;
    // Given on the command line (a profile fills in the others).
    bool portGiven = false, userGiven = false, passwordFileGiven = false;
};

// A secret file named without a folder, when the service manager passed credentials
// (systemd's LoadCredential=), is that credential: $CREDENTIALS_DIRECTORY/NAME.
std::string SecretPath(const std::string& path);

// Parses the command line. Returns -1 to go on, otherwise the exit status (0 after --help,
// 1 after an error, which has been printed).
int ParseOptions(int argc, char** argv, Options& out);

// Fills in from the profile named by --host what the command line did not give; false with
// a reason when the profile file cannot be used.
bool ApplyProfile(Options& o, std::string& error);

// First line of a password file, without its line end; false (with a reason) when it
// cannot be read, is empty, or others may read it. A pipe or FIFO is read up to its first
// line end within timeoutMs; `stopping` (by default StopPending) is asked meanwhile and
// ends the wait.
bool ReadPasswordFile(const std::string& path, std::string& out, std::string& error, int timeoutMs = 10000,
                      const std::function<bool()>& stopping = nullptr);

// A SIGTERM or SIGINT waits (blocked) for the process: it is stopping.
bool StopPending();

// Why a VNC password cannot be used ("" when it can): VNC authentication reads only its
// first 8 characters, so a longer one, or a view-only one equal to the full one in those,
// would let in more than it says.
std::string VncPasswordProblem(const std::string& full, const std::string* viewOnly);

}  // namespace gateway
