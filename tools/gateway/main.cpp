// corvane-gateway: one BMC console for standard VNC clients and browsers.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/select.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include <rfb/rfb.h>

#include "Audit.h"
#include "Gateway.h"
#include "SessionConsole.h"
#include "Options.h"
#include "Output.h"
#include "Rack.h"

using namespace gateway;

namespace {

bool BmcPassword(const Options& o, std::string& out) {
    std::string error;
    if (!o.passwordFile.empty()) {
        if (ReadPasswordFile(o.passwordFile, out, error)) return true;
        std::fprintf(stderr, "corvane-gateway: BMC password: %s\n", error.c_str());
        return false;
    }
    char* v = std::getenv(o.passwordEnv.c_str());
    if (v == nullptr || *v == '\0') {
        std::fprintf(stderr, "corvane-gateway: no BMC password: give --password-file FILE or set %s\n",
                     o.passwordEnv.c_str());
        return false;
    }
    out = v;
    // The environment's copy goes: it would sit in memory (and a core dump) for good.
    explicit_bzero(v, std::strlen(v));
    unsetenv(o.passwordEnv.c_str());
    return true;
}

// --hash-password NAME:ROLE: the users file line for a password read from the terminal.
int HashPasswordLine(const std::string& nameRole) {
    auto colon = nameRole.find(':');
    Role role;
    std::string error;
    if (colon == std::string::npos || !ParseRole(nameRole.substr(colon + 1), role) ||
        !UserNameOk(nameRole.substr(0, colon))) {
        std::fprintf(stderr,
                     "corvane-gateway: --hash-password wants NAME:ROLE (NAME 1 to 64 letters, digits or . _ @ -; "
                     "ROLE view, operate or power)\n");
        return 1;
    }
    std::string password;
    if (!ReadNewPassword(password, error)) {
        std::fprintf(stderr, "corvane-gateway: %s\n", error.c_str());
        return 1;
    }
    std::string hash = HashPassword(password);
    explicit_bzero(&password[0], password.size());
    if (hash.empty()) {
        std::fprintf(stderr, "corvane-gateway: the system's crypt library made no hash\n");
        return 1;
    }
    std::printf("%s:%s\n", nameRole.c_str(), hash.c_str());
    return 0;
}

// The audit trail: the file of --audit, or the rack front's pipe (a child of a rack).
bool OpenAudit(const Options& o) {
    AuditSyslog(o.auditSyslog);
    const char* name = std::getenv("CORVANE_CONSOLE_NAME");
    AuditSetConsole(name != nullptr && *name != '\0' ? name : o.host);
    if (const char* fd = std::getenv("CORVANE_AUDIT_FD")) {
        int n = std::atoi(fd);
        if (n > 2) {
            AuditToFd(n);
            fcntl(n, F_SETFD, FD_CLOEXEC);
            return true;
        }
    }
    if (o.audit.empty()) return true;
    std::string error;
    if (!AuditOpen(o.audit, uint64_t(o.auditRotateMiB) << 20, o.auditKeep, error)) {
        std::fprintf(stderr, "corvane-gateway: audit: %s\n", error.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    int rc = ParseOptions(argc, argv, o);
    if (rc >= 0) return rc;
    if (!o.hashPassword.empty()) return HashPasswordLine(o.hashPassword);

    // SIGTERM and SIGINT are taken by one waiting thread; SIGPIPE never ends the process.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // Secrets never reach a core dump (nor another process of this user through ptrace).
    prctl(PR_SET_DUMPABLE, 0);
    // LibVNCServer's client threads select() on their sockets: no descriptor may reach
    // FD_SETSIZE, so that is the limit, and connections beyond it are refused.
    rlimit nofile{};
    if (getrlimit(RLIMIT_NOFILE, &nofile) == 0 && nofile.rlim_cur > FD_SETSIZE) {
        nofile.rlim_cur = FD_SETSIZE;
        setrlimit(RLIMIT_NOFILE, &nofile);
    }

    if (!OpenAudit(o)) return 1;
    if (!o.rack.empty()) return RunRack(o, argv[0], set);
    rfbLogEnable(o.verbose ? 1 : 0);
    SeparateLibraryOutput(o.verbose);

    std::string error;
    if (!ApplyProfile(o, error)) {
        std::fprintf(stderr, "corvane-gateway: %s\n", error.c_str());
        return 1;
    }
    LoginTarget bmc;
    bmc.host = o.host;
    bmc.port = o.port;
    bmc.user = o.user;
    std::string plain;
    if (!BmcPassword(o, plain)) return StopPending() ? 0 : 1;
    bmc.password = MaskedSecret(plain);

    // Each password is masked as soon as it is read (and checked).
    VncFrontend::Options vnc;
    std::string full, view;
    // With accounts and no client password, people log in by name only.
    bool shared = !o.clientPasswordFile.empty();
    if (shared && !ReadPasswordFile(o.clientPasswordFile, full, error)) {
        std::fprintf(stderr, "corvane-gateway: client password: %s\n", error.c_str());
        return 1;
    }
    if (!o.viewOnlyPasswordFile.empty() && !ReadPasswordFile(o.viewOnlyPasswordFile, view, error)) {
        explicit_bzero(&full[0], full.size());
        std::fprintf(stderr, "corvane-gateway: view-only password: %s\n", error.c_str());
        return 1;
    }
    std::string problem = shared ? VncPasswordProblem(full, o.viewOnlyPasswordFile.empty() ? nullptr : &view) : "";
    if (shared) vnc.passwords.emplace_back(full);
    if (!shared && o.tlsCert.empty())
        std::fprintf(stderr,
                     "corvane-gateway: no client password: VNC clients log in by name over TLS (VeNCrypt), which "
                     "needs --tls-cert; without it only the browser's log-in page lets people in\n");
    if (!o.viewOnlyPasswordFile.empty()) vnc.viewOnlyPasswords.emplace_back(view);
    if (!o.tlsPasswordFile.empty()) {
        if (!ReadPasswordFile(o.tlsPasswordFile, plain, error)) {
            std::fprintf(stderr, "corvane-gateway: TLS password: %s\n", error.c_str());
            return 1;
        }
        vnc.tlsPassword = MaskedSecret(plain);
        vnc.tlsUser = o.tlsUser;
    }
    if (!problem.empty()) {
        std::fprintf(stderr, "corvane-gateway: %s\n", problem.c_str());
        return 1;
    }
    vnc.pasteAsKeys = o.pasteAsKeys;
    vnc.power = !o.noPower;
    vnc.desktopName = "BMC " + o.host;
    vnc.maxClients = o.maxClients;
    vnc.idleSeconds = o.idleTimeoutSeconds;
    std::unique_ptr<Users> users;
    if (!o.users.empty()) {
        users.reset(new Users());
        if (!users->load(o.users, error)) {
            std::fprintf(stderr, "corvane-gateway: %s\n", error.c_str());
            return 1;
        }
        Users* u = users.get();
        vnc.person = [u](const std::string& name, const std::string& password) {
            Role r;
            return u->check(name, password, r) ? int(r) : -1;
        };
    }

    Gateway gw(
        o, bmc, vnc, [] { return std::unique_ptr<ConsoleSource>(new SessionConsole()); }, users.get());
    if (!gw.start(error)) {
        std::fprintf(stderr, "corvane-gateway: %s\n", error.c_str());
        return 1;
    }
    std::thread signals([&] {
        int sig = 0;
        while (sigwait(&set, &sig) == 0 && sig == SIGHUP) gw.reloadUsers();
        std::fprintf(Out(), "corvane-gateway: %s, stopping\n", sig == SIGTERM ? "SIGTERM" : "SIGINT");
        std::fflush(Out());
        gw.stop();
    });
    gw.run();
    // run() returns only after stop(); the signal thread has finished or is woken here.
    pthread_kill(signals.native_handle(), SIGTERM);
    signals.join();
    std::fprintf(Out(), "corvane-gateway: stopped\n");
    return 0;
}
