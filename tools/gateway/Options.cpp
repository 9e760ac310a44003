#include "Options.h"

#include "Profiles.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

namespace gateway {

int ParseOptions(int argc, char** argv, Options& o) {
    CLI::App app{
        "Serves one BMC console to standard VNC clients and to browsers (noVNC over a WebSocket on the "
        "same port). Passwords come from files or the environment, never from the command line.",
        "corvane-gateway"};
    app.add_option("--host", o.host, "BMC address or a profile name (~/.config/corvane/hosts)");
    app.add_option("--port", o.port, "BMC console port")->check(CLI::Range(1, 65535))->capture_default_str();
    app.add_option("--user", o.user, "BMC user")->capture_default_str();
    app.add_option("--password-file", o.passwordFile, "BMC password: first line of FILE");
    app.add_option("--password-env", o.passwordEnv, "BMC password from this environment variable")
        ->capture_default_str();
    app.add_option("--listen", o.listen, "address for VNC clients and browsers, ADDR:PORT ([V6]:PORT)")
        ->capture_default_str();
    app.add_option("--client-password-file", o.clientPasswordFile,
                   "VNC password of full-access clients: first line of FILE (required)");
    app.add_option("--view-only-password-file", o.viewOnlyPasswordFile,
                   "VNC password of view-only clients: first line of FILE");
    app.add_flag("--paste-as-keys", o.pasteAsKeys, "type client clipboard text as keystrokes");
    app.add_flag("--no-power", o.noPower, "offer clients no power control (the page shows no power menu)");
    app.add_option("--tls-cert", o.tlsCert, "PEM certificate for wss:// (with --tls-key)");
    app.add_option("--tls-key", o.tlsKey, "PEM private key for wss:// (with --tls-cert)");
    app.add_option("--web-root", o.webRoot, "directory of the noVNC application")->capture_default_str();
    app.add_option("--reconnect-max", o.reconnectMaxSeconds, "longest wait between BMC reconnects, seconds")
        ->check(CLI::Range(1, 3600))
        ->capture_default_str();
    app.set_version_flag("--version", "corvane-gateway " CORVANE_VERSION);
    app.add_flag("--verbose", o.verbose, "log LibVNCServer's messages too");
    app.add_option("--rack", o.rack, "serve every BMC listed in FILE, one gateway process each");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return 1;
    }
    o.portGiven = app.count("--port") > 0;
    o.userGiven = app.count("--user") > 0;
    o.passwordFileGiven = app.count("--password-file") > 0;
    if (o.rack.empty()) {
        if (o.host.empty()) {
            std::cerr << "corvane-gateway: --host is required (or --rack FILE)\n";
            return 1;
        }
        if (o.clientPasswordFile.empty()) {
            std::cerr << "corvane-gateway: --client-password-file is required: nothing is served without "
                         "authentication\n";
            return 1;
        }
    }
    if (o.tlsCert.empty() != o.tlsKey.empty()) {
        std::cerr << "corvane-gateway: --tls-cert and --tls-key go together\n";
        return 1;
    }
    ListenAddress a;
    if (!ParseListenAddress(o.listen, a)) {
        std::cerr << "corvane-gateway: --listen wants ADDR:PORT, got \"" << o.listen << "\"\n";
        return 1;
    }
    return -1;
}

bool ApplyProfile(Options& o, std::string& error) {
    Profiles profiles;
    if (!profiles.load(Profiles::DefaultPath(), error)) return false;
    Profiles::Profile p = profiles.find(o.host);
    if (!p.found) return true;
    if (!p.hostName.empty()) o.host = p.hostName;
    if (!o.portGiven && p.port != 0) o.port = p.port;
    if (!o.userGiven && !p.user.empty()) o.user = p.user;
    if (!o.passwordFileGiven && !p.passwordFile.empty()) o.passwordFile = p.passwordFile;
    return true;
}

bool ReadPasswordFile(const std::string& path, std::string& out, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::getline(in, out);
    if (!out.empty() && out.back() == '\r') out.pop_back();
    if (out.empty()) {
        error = path + ": the first line is empty";
        return false;
    }
    return true;
}

}  // namespace gateway
