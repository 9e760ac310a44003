#include "Rack.h"
#include "Recorder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "AuthThrottle.h"
#include "Audit.h"
#include "Listener.h"
#include "Profiles.h"
#include "TlsTerminator.h"

namespace gateway {

namespace {

using Clock = std::chrono::steady_clock;

bool ValidName(const std::string& n) {
    if (n.empty() || n.size() > 64) return false;
    for (char c : n)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') return false;
    return true;
}

std::string HtmlEscape(const std::string& s) {
    std::string o;
    for (char c : s) {
        switch (c) {
        case '<': o += "&lt;"; break;
        case '>': o += "&gt;"; break;
        case '&': o += "&amp;"; break;
        case '"': o += "&quot;"; break;
        default: o += c;
        }
    }
    return o;
}

std::string JsonValue(const std::string& body, const std::string& key) {
    auto k = body.find("\"" + key + "\":");
    if (k == std::string::npos) return "";
    auto v = k + key.size() + 3;
    if (v < body.size() && body[v] == '"') {
        auto e = body.find('"', v + 1);
        return e == std::string::npos ? "" : body.substr(v + 1, e - v - 1);
    }
    auto e = body.find_first_of(",}", v);
    return body.substr(v, e == std::string::npos ? std::string::npos : e - v);
}

// The index page's script, a file of its own so the page's policy can forbid inline scripts.
const char kIndexScript[] =
    "function link(a){a.href=location.protocol+'//'+location.hostname+':'+a.dataset.port+'/';}\n"
    "document.querySelectorAll('a.open').forEach(link);\n"
    "async function tick(){try{const r=await fetch('/rack.json');const list=await r.json();\n"
    "for(const c of list){const d=document.getElementById('c-'+c.name);if(!d)continue;\n"
    "const s=d.querySelector('.st');s.textContent=c.bmc;s.className='st '+(c.bmc==='connected'?'up':'down');\n"
    "const a=d.querySelector('a.open');a.dataset.port=c.web;link(a);\n"
    "d.querySelector('img').src='/thumb/'+c.name+'.jpg?t='+Date.now();}}catch(e){}}\n"
    "tick();setInterval(tick,2000);\n";

struct Child {
    RackEntry entry;
    std::atomic<int> port{0};     // VNC; kept across restarts so links stay valid; set by the output reader
    std::atomic<int> webPort{0};  // its page, likewise
    std::atomic<pid_t> pid{0};
    std::atomic<int> restarts{0};
    std::string bmc = "connecting";  // under the rack's lock
    bool running = false;
};

class Rack {
public:
    Rack(const Options& o, std::string self, std::vector<RackEntry> entries) : options_(o), self_(std::move(self)) {
        for (auto& e : entries) {
            auto c = std::make_unique<Child>();
            c->entry = e;
            children_.push_back(std::move(c));
        }
        std::random_device rd;
        std::ostringstream t;
        for (int i = 0; i < 4; i++) t << std::hex << rd();
        token_ = t.str();
    }

    int run(const sigset_t& signals) {
        std::string error;
        std::string plain;
        if (!ReadPasswordFile(options_.clientPasswordFile, plain, error)) {
            std::fprintf(stderr, "corvane-gateway: client password: %s\n", error.c_str());
            return 1;
        }
        std::string problem = VncPasswordProblem(plain, nullptr);
        password_ = MaskedSecret(plain);
        if (!problem.empty()) {
            std::fprintf(stderr, "corvane-gateway: %s\n", problem.c_str());
            return 1;
        }
        if (options_.rackPortFirst != 0) {
            int room = options_.rackPortLast - options_.rackPortFirst + 1;
            if (room < int(children_.size()) * 2) {
                std::fprintf(stderr, "corvane-gateway: --rack-ports %d-%d has %d ports; %zu consoles need %zu\n",
                             options_.rackPortFirst, options_.rackPortLast, room, children_.size(),
                             children_.size() * 2);
                return 1;
            }
            for (size_t i = 0; i < children_.size(); i++) {
                children_[i]->port = options_.rackPortFirst + int(i) * 2;
                children_[i]->webPort = options_.rackPortFirst + int(i) * 2 + 1;
            }
        }
        Listener index([](int fd, const std::string&, ConnKind, int) { ::close(fd); },
                       [this](const HttpRequest& req, HttpResponse& resp) { http(req, resp); }, PortMode::Web);
        ListenAddress a;
        ParseListenAddress(options_.listen, a);
        listenHost_ = a.host;
        TlsTerminator tls;
        if (!options_.tlsCert.empty()) {
            if (!tls.init(options_.tlsCert, options_.tlsKey, error)) {
                std::fprintf(stderr, "corvane-gateway: %s\n", error.c_str());
                return 1;
            }
            index.setTls(&tls);
            secure_ = true;
        } else if (!IsLoopback(a.host)) {
            std::fprintf(stderr,
                         "corvane-gateway: WARNING: the rack listens on %s without TLS: the index page's password, "
                         "the thumbnails and every console are unencrypted and open to anyone on the path. Give "
                         "--tls-cert/--tls-key, or listen on 127.0.0.1 and use an SSH tunnel.\n",
                         a.host.c_str());
        }
        if (!index.open(a, error)) {
            std::fprintf(stderr, "corvane-gateway: cannot listen: %s\n", error.c_str());
            return 1;
        }
        std::printf("corvane-gateway: rack of %zu consoles, index on http://%s:%d/\n", children_.size(), a.host.c_str(),
                    index.port());
        std::printf("corvane-gateway: listening on %s:%d\n", a.host.c_str(), index.port());
        std::fflush(stdout);
        std::vector<std::thread> threads;
        for (auto& c : children_) threads.emplace_back([this, ch = c.get()] { supervise(*ch); });
        threads.emplace_back([&index, this] { index.run(stop_); });
        threads.emplace_back([this] { poll(); });
        int sig = 0;
        // SIGHUP re-reads the accounts (in the consoles' own processes); it never stops the rack.
        while (sigwait(&signals, &sig) == 0 && sig == SIGHUP) {
        }
        std::printf("corvane-gateway: %s, stopping the rack\n", sig == SIGTERM ? "SIGTERM" : "SIGINT");
        std::fflush(stdout);
        stop_ = true;
        for (auto& c : children_)
            if (pid_t p = c->pid.load()) ::kill(p, SIGTERM);
        for (auto& t : threads) t.join();
        std::printf("corvane-gateway: stopped\n");
        return 0;
    }

private:
    // Runs one gateway process for the entry, again with back-off when it ends.
    void supervise(Child& c) {
        int backoffMs = 1000;
        while (!stop_.load()) {
            int out[2];
            if (::pipe2(out, O_CLOEXEC) != 0) return;
            std::string host = listenHost_.find(':') != std::string::npos ? "[" + listenHost_ + "]" : listenHost_;
            std::string listen = host + ":" + std::to_string(c.port.load());
            std::string webListen = host + ":" + std::to_string(c.webPort.load());
            std::vector<std::string> args = {self_,
                                             "--host",
                                             c.entry.host,
                                             "--port",
                                             std::to_string(c.entry.port),
                                             "--user",
                                             c.entry.user,
                                             "--password-file",
                                             c.entry.passwordFile,
                                             "--client-password-file",
                                             options_.clientPasswordFile,
                                             "--listen",
                                             listen,
                                             "--web-listen",
                                             webListen,
                                             "--web-root",
                                             options_.webRoot,
                                             "--reconnect-max",
                                             std::to_string(options_.reconnectMaxSeconds)};
            if (!options_.viewOnlyPasswordFile.empty()) {
                args.push_back("--view-only-password-file");
                args.push_back(options_.viewOnlyPasswordFile);
            }
            if (!options_.tlsCert.empty()) {
                args.insert(args.end(), {"--tls-cert", options_.tlsCert, "--tls-key", options_.tlsKey});
                if (!options_.tlsPasswordFile.empty())
                    args.insert(args.end(),
                                {"--tls-password-file", options_.tlsPasswordFile, "--tls-user", options_.tlsUser});
            }
            if (options_.idleTimeoutSeconds > 0)
                args.insert(args.end(), {"--idle-timeout", std::to_string(options_.idleTimeoutSeconds)});
            args.insert(args.end(), {"--max-clients", std::to_string(options_.maxClients)});
            if (!options_.recordDir.empty()) {
                // Each console records its own session into a folder of its own.
                args.insert(args.end(),
                            {"--record-dir", options_.recordDir, "--record-name", c.entry.name, "--record-subdir",
                             "--record-cut-time", std::to_string(options_.recordCutSeconds), "--record-cut-size",
                             std::to_string(options_.recordCutBytes)});
                if (options_.recordKeepSeconds > 0)
                    args.insert(args.end(), {"--record-keep-time", std::to_string(options_.recordKeepSeconds)});
                if (options_.recordKeepBytes > 0)
                    args.insert(args.end(), {"--record-keep-size", std::to_string(options_.recordKeepBytes)});
            }
            if (options_.pasteAsKeys) args.push_back("--paste-as-keys");
            if (options_.noPower) args.push_back("--no-power");
            if (options_.verbose) args.push_back("--verbose");
            std::vector<char*> argv;
            for (auto& s : args) argv.push_back(&s[0]);
            argv.push_back(nullptr);
            std::string tokenVar = "CORVANE_GATEWAY_TOKEN=" + token_;
            // The console's audit events go to the front, which writes the one trail.
            std::string auditVar = "CORVANE_AUDIT_FD=" + std::to_string(auditFd_);
            std::string nameVar = "CORVANE_CONSOLE_NAME=" + c.entry.name;
            auto started = Clock::now();
            pid_t pid = ::fork();
            if (pid == 0) {
                // Only async-signal-safe calls between fork and exec.
                ::prctl(PR_SET_PDEATHSIG, SIGTERM);
                sigset_t none;
                sigemptyset(&none);
                ::sigprocmask(SIG_SETMASK, &none, nullptr);
                ::dup2(out[1], 1);
                ::putenv(&tokenVar[0]);
                ::putenv(&nameVar[0]);
                if (auditFd_ >= 0) ::putenv(&auditVar[0]);
                ::execv(self_.c_str(), argv.data());
                ::_exit(127);
            }
            ::close(out[1]);
            if (pid < 0) {
                ::close(out[0]);
                return;
            }
            c.pid = pid;
            {
                std::lock_guard<std::mutex> g(mu_);
                c.running = true;
            }
            std::printf("corvane-gateway: [%s] started, pid %d\n", c.entry.name.c_str(), int(pid));
            std::fflush(stdout);
            readOutput(c, out[0]);
            ::close(out[0]);
            int status = 0;
            ::waitpid(pid, &status, 0);
            c.pid = 0;
            {
                std::lock_guard<std::mutex> g(mu_);
                c.running = false;
                c.bmc = "down";
            }
            if (stop_.load()) break;
            if (Clock::now() - started > std::chrono::seconds(30)) backoffMs = 1000;
            std::printf("corvane-gateway: [%s] ended (status %d), restarting in %d ms\n", c.entry.name.c_str(),
                        WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), backoffMs);
            std::fflush(stdout);
            for (int i = 0; i < backoffMs / 50 && !stop_.load(); i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            backoffMs = std::min(backoffMs * 2, options_.reconnectMaxSeconds * 1000);
            c.restarts++;
        }
    }

    // The child's output, each line with its name; its port from its first line.
    void readOutput(Child& c, int fd) {
        std::string buf;
        char chunk[4096];
        for (;;) {
            ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) break;
            buf.append(chunk, size_t(n));
            size_t eol;
            while ((eol = buf.find('\n')) != std::string::npos) {
                std::string line = buf.substr(0, eol);
                buf.erase(0, eol + 1);
                auto at = line.find(": listening on ");
                if (at != std::string::npos && c.port.load() == 0) {
                    auto colon = line.rfind(':');
                    c.port = std::atoi(line.c_str() + colon + 1);
                }
                if (line.find(": web page on ") != std::string::npos && c.webPort.load() == 0) {
                    auto colon = line.rfind(':');
                    c.webPort = std::atoi(line.c_str() + colon + 1);
                }
                std::printf("[%s] %s\n", c.entry.name.c_str(), line.c_str());
                std::fflush(stdout);
            }
        }
    }

    // Each child's BMC state, a few times a second.
    void poll() {
        while (!stop_.load()) {
            for (auto& c : children_) {
                if (c->webPort.load() == 0 || c->pid.load() == 0) continue;
                std::string body;
                int st = LoopbackGet(c->webPort, "/status.json?token=" + token_, body, 1000);
                std::lock_guard<std::mutex> g(mu_);
                if (st == 200) c->bmc = JsonValue(body, "bmc");
            }
            for (int i = 0; i < 10 && !stop_.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // Basic authentication: any user name, the client password; guesses throttled.
    bool authorized(const HttpRequest& req, HttpResponse& resp) {
        return CheckBasic(req, password_, throttle_, "index", resp);
    }

    void http(const HttpRequest& req, HttpResponse& resp) {
        if (secure_ && !req.secure) {
            resp.status = 302;
            resp.headers.push_back("Location: https://" + (req.host.empty() ? std::string("localhost") : req.host) +
                                   req.path);
            resp.body = "use https\n";
            return;
        }
        if (!authorized(req, resp)) {
            if (resp.status == 401) {
                resp.headers.push_back("WWW-Authenticate: Basic realm=\"corvane rack\"");
                resp.body = "the rack's index needs the client password\n";
            }
            return;
        }
        if (req.path == "/rack.json") {
            std::lock_guard<std::mutex> g(mu_);
            std::ostringstream o;
            o << "[";
            for (size_t i = 0; i < children_.size(); i++) {
                const Child& c = *children_[i];
                o << (i ? "," : "") << "{\"name\":\"" << c.entry.name << "\",\"port\":" << c.port.load()
                  << ",\"process\":\"" << (c.running ? "running" : "down") << "\",\"bmc\":\""
                  << (c.running ? c.bmc : "down") << "\",\"pid\":" << c.pid.load()
                  << ",\"restarts\":" << c.restarts.load() << ",\"web\":" << c.webPort.load() << "}";
            }
            o << "]\n";
            resp.contentType = "application/json";
            resp.body = o.str();
            return;
        }
        if (req.path.rfind("/thumb/", 0) == 0) {
            std::string name = req.path.substr(7);
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0) name.resize(name.size() - 4);
            for (auto& c : children_) {
                if (c->entry.name != name || c->webPort.load() == 0) continue;
                int st = LoopbackGet(c->webPort, "/snapshot.jpg?token=" + token_, resp.body, 2000);
                resp.status = st == 200 ? 200 : 503;
                resp.contentType = st == 200 ? "image/jpeg" : "text/plain";
                return;
            }
            resp.status = 404;
            return;
        }
        if (req.path == "/") {
            resp.contentType = "text/html; charset=utf-8";
            resp.body = indexPage();
            return;
        }
        if (req.path == "/rack.js") {
            resp.contentType = "application/javascript";
            resp.body = kIndexScript;
            return;
        }
        resp.status = 404;
        resp.body = "not found\n";
    }

    std::string indexPage() {
        std::ostringstream o;
        o << "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>corvane rack</title><style>"
             "body{font-family:sans-serif;background:#1d2630;color:#eee}"
             ".c{display:inline-block;margin:8px;padding:8px;background:#2b3845;border-radius:6px;width:330px}"
             ".c img{width:320px;height:240px;object-fit:contain;background:#000;display:block}"
             ".st{float:right}.up{color:#7e7}.down{color:#f77}a{color:#9cf}"
             "</style></head><body><h1>Consoles</h1><div id=\"list\">";
        std::lock_guard<std::mutex> g(mu_);
        for (auto& c : children_) {
            std::string n = HtmlEscape(c->entry.name);
            o << "<div class=\"c\" id=\"c-" << n << "\"><a class=\"open\" data-port=\"" << c->webPort.load()
              << "\" href=\"#\">" << n << "</a> <span class=\"host\">" << HtmlEscape(c->entry.host)
              << "</span><span class=\"st\">" << (c->running ? HtmlEscape(c->bmc) : "down") << "</span><img alt=\"" << n
              << "\" src=\"/thumb/" << n << ".jpg\"></div>";
        }
        o << "</div><script src=\"/rack.js\"></script></body></html>\n";
        return o.str();
    }

    Options options_;
    std::string self_;
    std::string listenHost_;
    std::vector<std::unique_ptr<Child>> children_;
    std::string token_;
    int auditFd_ = AuditChildPipe();  // the children's audit events, to the front's trail
    MaskedSecret password_;
    AuthThrottle throttle_;
    std::mutex mu_;
    std::atomic<bool> stop_{false};
    bool secure_ = false;
};

}  // namespace

bool ParseRack(const std::string& text, std::vector<RackEntry>& out, std::string& error, const Profiles* profiles) {
    std::istringstream in(text);
    std::string line;
    int n = 0;
    std::map<std::string, int> seen;
    while (std::getline(in, line)) {
        n++;
        auto hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream f(line);
        std::vector<std::string> w;
        std::string word;
        while (f >> word) w.push_back(word);
        if (w.empty()) continue;
        auto bad = [&](const std::string& why) {
            error = "line " + std::to_string(n) + ": " + why;
            return false;
        };
        if (w.size() != 4 && w.size() != 1) return bad("want NAME HOST[:PORT] USER PASSWORD-FILE, or a profile name");
        RackEntry e;
        e.name = w[0];
        if (!ValidName(e.name)) return bad("name \"" + e.name + "\" may hold only letters, digits, '-', '_', '.'");
        if (seen.count(e.name)) return bad("name \"" + e.name + "\" also on line " + std::to_string(seen[e.name]));
        seen[e.name] = n;
        if (w.size() == 1) {
            Profiles::Profile p = profiles != nullptr ? profiles->find(e.name) : Profiles::Profile{};
            if (!p.found) return bad("no profile \"" + e.name + "\"");
            if (p.passwordFile.empty()) return bad("profile \"" + e.name + "\" names no PasswordFile");
            e.host = p.hostName.empty() ? e.name : p.hostName;
            e.port = p.port != 0 ? p.port : 5900;
            e.user = p.user.empty() ? "admin" : p.user;
            e.passwordFile = p.passwordFile;
            out.push_back(e);
            continue;
        }
        std::string hp = w[1];
        auto colon = hp.rfind(':');
        if (hp[0] == '[') {
            auto close = hp.find(']');
            if (close == std::string::npos) return bad("unclosed '['");
            e.host = hp.substr(1, close - 1);
            colon = close + 1 < hp.size() && hp[close + 1] == ':' ? close + 1 : std::string::npos;
        } else {
            e.host = hp.substr(0, colon);
        }
        if (colon != std::string::npos) {
            std::string p = hp.substr(colon + 1);
            if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(p) < 1 || std::stoi(p) > 65535)
                return bad("bad port \"" + p + "\"");
            e.port = std::stoi(p);
        }
        if (e.host.empty()) return bad("empty host");
        e.user = w[2];
        e.passwordFile = w[3];
        out.push_back(e);
    }
    if (out.empty()) {
        error = "no consoles listed";
        return false;
    }
    return true;
}

int LoopbackGet(int port, const std::string& path, std::string& out, int timeoutMs) {
    out.clear();
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    auto left = [&] {
        return int(
            std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count()));
    };
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, left()) <= 0) {
        ::close(fd);
        return 0;
    }
    std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != ssize_t(req.size())) {
        ::close(fd);
        return 0;
    }
    std::string all;
    char buf[65536];
    for (;;) {
        p = pollfd{fd, POLLIN, 0};
        if (::poll(&p, 1, left()) <= 0) break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        all.append(buf, size_t(n));
        if (all.size() > (8u << 20)) break;
    }
    ::close(fd);
    auto head = all.find("\r\n\r\n");
    if (all.compare(0, 9, "HTTP/1.1 ") != 0 || head == std::string::npos) return 0;
    out = all.substr(head + 4);
    return std::atoi(all.c_str() + 9);
}

int RunRack(const Options& o, const char* self, const sigset_t& signals) {
    std::ifstream in(o.rack);
    if (!in) {
        std::fprintf(stderr, "corvane-gateway: %s: %s\n", o.rack.c_str(), std::strerror(errno));
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::vector<RackEntry> entries;
    std::string error;
    Profiles profiles;
    if (!profiles.load(Profiles::DefaultPath(), error)) {
        std::fprintf(stderr, "corvane-gateway: %s\n", error.c_str());
        return 1;
    }
    if (!ParseRack(text.str(), entries, error, &profiles)) {
        std::fprintf(stderr, "corvane-gateway: %s: %s\n", o.rack.c_str(), error.c_str());
        return 1;
    }
    if (o.clientPasswordFile.empty()) {
        std::fprintf(stderr,
                     "corvane-gateway: --client-password-file is required: nothing is served without "
                     "authentication\n");
        return 1;
    }
    if (!o.recordDir.empty()) {
        // Checked once here, so that a directory others can write stops the rack at once.
        Recorder check;
        RecordOptions ro;
        ro.dir = o.recordDir;
        if (!check.open(ro, error)) {
            std::fprintf(stderr, "corvane-gateway: %s\n", error.c_str());
            return 1;
        }
    }
    // The children are this same program, found by its real path.
    char path[4096];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    std::string me = n > 0 ? std::string(path, size_t(n)) : std::string(self);
    Rack rack(o, me, entries);
    return rack.run(signals);
}

}  // namespace gateway
