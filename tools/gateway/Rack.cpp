/*
 * Runs one front process for many consoles: a gateway child process per rack entry, restarted when
 * it ends, and a web index in front of them. RunRack() reads the profiles and the rack file and
 * hands the entries to Rack, whose run() opens the index listener before it starts the supervising
 * threads. Children report state and thumbnails over a socket pair; these land in Child under mu_,
 * stamped from one counter, and index streams send on what is newer than they have seen. Browser
 * requests are admitted once at the front, then relayed to the child's loopback port with a header
 * naming the person.
 */
#include "Rack.h"
#include "Recorder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "AuthThrottle.h"
#include "Audit.h"
#include "Login.h"
#include "Listener.h"
#include "Profiles.h"
#include "RackWire.h"
#include "TlsTerminator.h"

namespace gateway {

namespace {

using Clock = std::chrono::steady_clock;

// stateJson() writes a name into JSON without escaping, personless paths are split at '/', and
// indexStream() sends the length of a name in a single byte. The character set and the limit of 64
// are what make those uses work.
bool ValidName(const std::string& n) {
    if (n.empty() || n.size() > 64) return false;
    for (char c : n)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') return false;
    return true;
}

// One pass over the input, so the '&' of an entity just written is not escaped again. Single
// quotes pass unchanged: attributes built with this must be in double quotes.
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

// A plain text search for a flat object, with no handling of escapes or of blanks after the colon.
// In {"bmc":"connected","clients":2} the key bmc is found at 1, its value starts at 1 + 3 + 3 = 7,
// and the text between the quotes is returned; clients gives "2". A missing key gives "".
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
// One WebSocket brings each console's state and, as they change, its thumbnail; the
// filter box hides the cards that do not match.
const char kIndexScript[] = R"JS(
const cards = new Map();
document.querySelectorAll('.c').forEach(d => cards.set(d.dataset.name, d));
const filter = document.getElementById('filter');
function shown(d) {
  const q = filter.value.trim().toLowerCase();
  return q === '' || d.dataset.name.toLowerCase().includes(q) || d.dataset.host.toLowerCase().includes(q) ||
    d.querySelector('.st').textContent.toLowerCase().includes(q);
}
function apply() {
  let n = 0;
  cards.forEach(d => { const s = shown(d); d.hidden = !s; if (s) n++; });
  document.getElementById('count').textContent = n + ' of ' + cards.size;
}
filter.addEventListener('input', apply);
function state(c) {
  const d = cards.get(c.name); if (!d) return;
  const s = d.querySelector('.st');
  let t = c.bmc;
  if (c.clients > 0) t += ' \u00b7 ' + c.clients + ' watching' + (c.watchers && c.watchers.length ? ': ' + c.watchers.join(', ') : '');
  s.textContent = t;
  s.className = 'st ' + (c.bmc === 'connected' ? 'up' : c.bmc === 'reconnecting' || c.bmc === 'connecting' ? 'wait' : 'down');
  d.dataset.bmc = c.bmc;
}
function thumb(buf) {
  const b = new Uint8Array(buf), n = b[0];
  const name = new TextDecoder().decode(b.subarray(1, 1 + n));
  const d = cards.get(name); if (!d) return;
  const img = d.querySelector('img');
  const old = img.src;
  img.src = URL.createObjectURL(new Blob([b.subarray(1 + n)], {type: 'image/jpeg'}));
  if (old.startsWith('blob:')) URL.revokeObjectURL(old);
  d.dataset.thumbs = String(Number(d.dataset.thumbs || 0) + 1);
}
let wait = 500;
function connect() {
  const u = new URL('events', location.href);
  u.protocol = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const ws = new WebSocket(u);
  ws.binaryType = 'arraybuffer';
  ws.onopen = () => { wait = 500; document.body.dataset.live = '1'; };
  ws.onmessage = e => {
    if (typeof e.data === 'string') { JSON.parse(e.data).forEach(state); apply(); } else thumb(e.data);
  };
  ws.onclose = () => { document.body.dataset.live = '0'; setTimeout(connect, wait); wait = Math.min(wait * 2, 10000); };
}
apply();
connect();
)JS";

// A person the front admitted, as the children are told in X-Corvane-Person.
struct FrontPerson {
    // admit() replaces the name and the role when it succeeds; the session stays empty with Basic
    // authentication.
    std::string name = "-";
    std::string role = "power";
    std::string session;  // the log-in's session id, with accounts
};

// One console and the process that serves it. The atomics are read by other threads without a
// lock, while the plain fields from bmc on need Rack's mu_. Objects are held by pointer because
// atomics cannot be moved and the supervising threads keep references to them.
struct Child {
    RackEntry entry;
    int line = 0;                 // 1-based place in the rack file
    std::atomic<int> port{0};     // VNC; kept across restarts so links stay valid; set by the output reader
    std::atomic<int> webPort{0};  // its page (loopback), likewise
    std::atomic<pid_t> pid{0};
    std::atomic<int> restarts{0};
    std::atomic<int> link{-1};  // the front's end of the current run's link
    // Under the rack's lock:
    std::string bmc = "connecting";
    int clients = 0;
    std::string watchers = "[]";  // a JSON array of names
    bool running = false;
    std::string thumb;  // the latest JPEG
    // A new index stream starts from 0, so a stateGen of 1 makes it send this console's state at
    // once. A thumbGen of 0 means that no thumbnail has come yet.
    uint64_t stateGen = 1, thumbGen = 0;
};

// The WebSocket head's header `name` (lower case), or "".
std::string HeaderValue(const std::string& head, const std::string& name) {
    // Starting at the first line end skips the request or status line. The first header of that
    // name wins.
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head.size()) {
        size_t e = head.find("\r\n", pos + 2);
        std::string line = head.substr(pos + 2, e == std::string::npos ? std::string::npos : e - pos - 2);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string n = line.substr(0, colon);
            for (auto& ch : n) ch = char(std::tolower(static_cast<unsigned char>(ch)));
            if (n == name) {
                std::string v = line.substr(colon + 1);
                // For a value of blanks alone the search gives npos, and erase() then clears the
                // whole string.
                v.erase(0, v.find_first_not_of(" \t"));
                while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
                return v;
            }
        }
        // npos after the last line, which ends the loop.
        pos = e;
    }
    return "";
}

// The "watchers" array of a child's state, rebuilt from the names it holds (user names are
// letters, digits and . _ @ -; anything else is left out).
std::string WatcherList(const std::string& json) {
    // The text searched for is 12 characters long, so the list begins at at + 12. Without a
    // closing bracket the length is 0 and the result is an empty array.
    auto at = json.find("\"watchers\":[");
    std::string out = "[";
    if (at == std::string::npos) return out + "]";
    auto end = json.find(']', at);
    std::string list = json.substr(at + 12, end == std::string::npos ? 0 : end - at - 12);
    // Someone connected twice is named once: ["ann","bob","ann"] becomes ["ann","bob"].
    std::set<std::string> seen;
    size_t pos = 0;
    while ((pos = list.find('"', pos)) != std::string::npos) {
        auto close = list.find('"', pos + 1);
        if (close == std::string::npos) break;
        std::string name = list.substr(pos + 1, close - pos - 1);
        pos = close + 1;
        bool ok = !name.empty() && name.size() <= 64;
        for (char ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '.' && ch != '_' && ch != '@' && ch != '-')
                ok = false;
        // The names that pass the test hold no quote or backslash, so they can go into the JSON as
        // they are. A size above 1 means a name already follows the bracket and a comma is due.
        if (ok && seen.insert(name).second) out += (out.size() > 1 ? ",\"" : "\"") + name + "\"";
    }
    return out + "]";
}

// send() may take just a part, hence the loop. MSG_NOSIGNAL turns a closed peer into an error
// instead of a SIGPIPE that would end the process. False can also mean that the socket's send
// timeout ran out, and part of s may have gone by then, so the stream cannot be picked up again.
bool SendAllFd(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += size_t(n);
    }
    return true;
}

// Reads a request head (up to the empty line) within timeoutMs; empty when none came whole.
std::string ReadHead(int fd, int timeoutMs) {
    std::string head;
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char c;
    while (head.size() < 8192) {
        // Worked out again for every byte, so timeoutMs bounds the whole head and not the gap
        // between two bytes.
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, left) <= 0) return "";
        // One byte at a time: what follows the head is the WebSocket's and stays in the socket.
        if (::recv(fd, &c, 1, 0) != 1) return "";
        head += c;
        if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) return head;
    }
    return "";
}

// Copies bytes both ways until either side ends.
void Pump(int a, int b) {
    char buf[65536];
    bool aOpen = true, bOpen = true;
    while (aOpen || bOpen) {
        pollfd p[2] = {{a, short(aOpen ? POLLIN : 0), 0}, {b, short(bOpen ? POLLIN : 0), 0}};
        // No time limit, so a relay may stay quiet for as long as it likes. When the rack stops,
        // run() shuts the two sockets down, which wakes this poll and makes recv() return 0.
        if (::poll(p, 2, -1) <= 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < 2; i++) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            int from = i == 0 ? a : b, to = i == 0 ? b : a;
            ssize_t n = ::recv(from, buf, sizeof buf, 0);
            if (n <= 0 || !SendAllFd(to, std::string(buf, size_t(n)))) return;  // one side gone: both end
        }
    }
}

// Owns the children and the threads around them: a supervisor and a link reader per console, the
// index listener, the watch keeper, and detached threads for WebSockets, counted in streams_.
// children_ is filled in the constructor and not changed afterwards, so pointers to its elements
// stay valid. mu_, linkMu_ and relayMu_ are not held two at a time here; keep it so, or settle an
// order for them.
class Rack {
public:
    Rack(const Options& o, std::string self, std::vector<RackEntry> entries) : options_(o), self_(std::move(self)) {
        int line = 1;
        for (auto& e : entries) {
            auto c = std::make_unique<Child>();
            c->entry = e;
            // Counts entries, so comments and empty lines in the rack file do not shift the ports
            // that run() derives from it.
            c->line = line++;
            children_.push_back(std::move(c));
        }
        std::random_device rd;
        std::ostringstream t;
        // Up to 32 hex digits, made once per run of the front. A restarted child gets the same
        // token, so the front can go on using it in personHeader() and tellConsoles().
        for (int i = 0; i < 4; i++) t << std::hex << rd();
        token_ = t.str();
    }

    // Returns 1 when the setup fails, which happens before a child is started, and 0 after a stop
    // by signal. The signals in the set must already be blocked in the calling thread: sigwait()
    // needs that, and the threads started here inherit the mask.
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
        if (!options_.users.empty()) {
            // Accounts: one log-in at the front for the index and every console behind it.
            accounts_.reset(new FrontAccounts());
            if (!accounts_->load(
                    options_.users, !options_.tlsCert.empty(), std::chrono::minutes(options_.sessionIdleMinutes),
                    std::chrono::hours(options_.sessionMaxHours), throttle_,
                    [this](const std::string& q) { tellConsoles(q); }, error)) {
                std::fprintf(stderr, "corvane-gateway: %s\n", error.c_str());
                return 1;
            }
        }
        if (options_.rackPortFirst != 0) {
            // Both ends of the range count, and a console takes two ports. For three consoles
            // 7000-7005 is just enough: 7000, 7002 and 7004 for VNC, 7001, 7003 and 7005 for their
            // pages.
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
        if (options_.rackBasePort != 0) {
            // The line numbers start at 1, so the highest port is the base plus the number of
            // consoles. With a base of 5900 the first console gets 5901 and the third 5903. If a
            // port range was given too, this replaces its VNC ports and leaves the page ports.
            if (options_.rackBasePort + int(children_.size()) > 65535) {
                std::fprintf(stderr, "corvane-gateway: --rack-base-port %d leaves no port for console %zu\n",
                             options_.rackBasePort, children_.size());
                return 1;
            }
            for (auto& c : children_) c->port = options_.rackBasePort + c->line;
        }
        // WebSocket connections come to webSocket() as raw sockets, other requests to http()
        // already parsed. The listener is a local that its thread uses by reference, so that
        // thread has to be joined before run() returns.
        Listener index([this](int fd, const std::string& peer, ConnKind kind,
                              int relayPort) { webSocket(fd, peer, kind, relayPort); },
                       [this](const HttpRequest& req, HttpResponse& resp) { http(req, resp); }, PortMode::Web);
        ListenAddress a;
        ParseListenAddress(options_.listen, a);
        // The children listen for VNC on this same host, see supervise(). It is set before the
        // threads start and not changed later, so they read it without a lock.
        listenHost_ = a.host;
        TlsTerminator tls;
        if (!options_.tlsCert.empty()) {
            if (!tls.init(options_.tlsCert, options_.tlsKey, error)) {
                std::fprintf(stderr, "corvane-gateway: %s\n", error.c_str());
                return 1;
            }
            index.setTls(&tls);
            // http() sends plain requests to https from now on. Like listenHost_, it must be set
            // before the threads start.
            secure_ = true;
        } else if (!IsLoopback(a.host)) {
            std::fprintf(stderr,
                         "corvane-gateway: WARNING: the rack listens on %s without TLS: the index page's password, "
                         "the thumbnails and every console are unencrypted and open to anyone on the path. Give "
                         "--tls-cert/--tls-key, or listen on 127.0.0.1 and use an SSH tunnel.\n",
                         a.host.c_str());
        }
        // Opened before the first supervisor starts, so an address already in use ends the program
        // with no child left to clean up.
        if (!index.open(a, error)) {
            std::fprintf(stderr, "corvane-gateway: cannot listen: %s\n", error.c_str());
            return 1;
        }
        std::printf("corvane-gateway: rack of %zu consoles, index on http%s://%s:%d/\n", children_.size(),
                    secure_ ? "s" : "", a.host.c_str(), index.port());
        std::printf("corvane-gateway: listening on %s:%d\n", a.host.c_str(), index.port());
        std::fflush(stdout);
        std::vector<std::thread> threads;
        for (auto& c : children_) threads.emplace_back([this, ch = c.get()] { supervise(*ch); });
        threads.emplace_back([&index, this] { index.run(stop_); });
        threads.emplace_back([this] { watchKeeper(); });
        int sig = 0;
        // SIGHUP re-reads the accounts (in the consoles' own processes); it never stops the rack.
        while (sigwait(&signals, &sig) == 0 && sig == SIGHUP) {
            if (!accounts_) {
                std::printf("corvane-gateway: SIGHUP: no users file to read again\n");
                std::fflush(stdout);
            } else if (!accounts_->reload(error)) {
                std::fprintf(stderr, "corvane-gateway: SIGHUP: %s; the accounts stay as they were\n", error.c_str());
            }
        }
        std::printf("corvane-gateway: %s, stopping the rack\n", sig == SIGTERM ? "SIGTERM" : "SIGINT");
        std::fflush(stdout);
        // Set before the signals go out: a supervisor whose child ends must find it true, or it
        // would start the console again.
        stop_ = true;
        for (auto& c : children_)
            if (pid_t p = c->pid.load()) ::kill(p, SIGTERM);
        {
            // Wakes the relays waiting in Pump(). The sockets are shut down and not closed here,
            // since their own threads still use the numbers and close them.
            std::lock_guard<std::mutex> g(relayMu_);
            for (int fd : relays_) ::shutdown(fd, SHUT_RDWR);
        }
        cv_.notify_all();
        // The supervisors return once their children have ended. The detached stream threads
        // cannot be joined and use members of this object, so the loop below gives them up to 100
        // times 20 ms, two seconds, to finish.
        for (auto& t : threads) t.join();
        // Relays and index streams end with their sockets.
        for (int i = 0; i < 100 && streams_.load() > 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::printf("corvane-gateway: stopped\n");
        return 0;
    }

private:
    // A relay costs a thread and two sockets in the front, an index stream a thread and one.
    static constexpr int kMaxStreams = 512;  // relayed WebSockets and index streams at once

    // Runs one gateway process for the entry, again with back-off when it ends.
    void supervise(Child& c) {
        int backoffMs = 1000;
        while (!stop_.load()) {
            int out[2], link[2];
            // Close-on-exec matters because other supervisors fork at the same time. If one of
            // their children inherited the write end of this pipe, readOutput() would not see the
            // end of output when this console's process ends.
            if (::pipe2(out, O_CLOEXEC) != 0) return;
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) != 0) {
                ::close(out[0]);
                ::close(out[1]);
                return;
            }
            // An IPv6 address needs brackets before a port can follow: "::1" with port 5901
            // becomes "[::1]:5901".
            std::string host = listenHost_.find(':') != std::string::npos ? "[" + listenHost_ + "]" : listenHost_;
            std::string listen = host + ":" + std::to_string(c.port.load());
            // The page and its WebSocket only through the front.
            std::string webListen = "127.0.0.1:" + std::to_string(c.webPort.load());
            // The child gets its ports on the command line. While a port is still 0 the child
            // picks one, readOutput() notes it, and the next start asks for the same number, which
            // keeps links valid.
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
            // The front ends the browsers' TLS; a child needs the certificate only for VeNCrypt.
            if (!options_.tlsCert.empty() && !options_.tlsPasswordFile.empty())
                args.insert(args.end(),
                            {"--tls-cert", options_.tlsCert, "--tls-key", options_.tlsKey, "--tls-password-file",
                             options_.tlsPasswordFile, "--tls-user", options_.tlsUser});
            if (options_.idleTimeoutSeconds > 0)
                args.insert(args.end(), {"--idle-timeout", std::to_string(options_.idleTimeoutSeconds)});
            args.insert(args.end(), {"--max-clients", std::to_string(options_.maxClients)});
            if (!options_.recordDir.empty()) {
                // Each console records its own session into a folder of its own.
                args.insert(args.end(),
                            {"--record-dir", options_.recordDir, "--record-name", c.entry.name, "--record-subdir",
                             "--record-cut-time", std::to_string(options_.recordCutSeconds), "--record-cut-size",
                             std::to_string(options_.recordCutBytes), "--record-queue",
                             std::to_string(options_.recordQueueBytes)});
                if (options_.recordKeepSeconds > 0)
                    args.insert(args.end(), {"--record-keep-time", std::to_string(options_.recordKeepSeconds)});
                if (options_.recordKeepBytes > 0)
                    args.insert(args.end(), {"--record-keep-size", std::to_string(options_.recordKeepBytes)});
            }
            if (options_.pasteAsKeys) args.push_back("--paste-as-keys");
            if (options_.noPower) args.push_back("--no-power");
            if (options_.verbose) args.push_back("--verbose");
            // The pointers lead into args, which must not change from here on. The strings are
            // built before fork() because another thread may hold the heap's lock at that moment,
            // and the child would inherit it locked.
            std::vector<char*> argv;
            for (auto& s : args) argv.push_back(&s[0]);
            argv.push_back(nullptr);
            // Through the environment and not as an argument, because other local users can list
            // the arguments of a process.
            std::string tokenVar = "CORVANE_GATEWAY_TOKEN=" + token_;
            // The console's audit events go to the front, which writes the one trail.
            std::string auditVar = "CORVANE_AUDIT_FD=" + std::to_string(auditFd_);
            std::string nameVar = "CORVANE_CONSOLE_NAME=" + c.entry.name;
            // The number stays right in the child, since exec keeps descriptors whose
            // close-on-exec flag is cleared, as is done after the fork.
            std::string linkVar = "CORVANE_RACK_LINK=" + std::to_string(link[1]);
            // A hundred children: a small malloc arena count keeps each one's heap small.
            std::string arenaVar = "MALLOC_ARENA_MAX=2";
            auto started = Clock::now();
            pid_t pid = ::fork();
            if (pid == 0) {
                // Only async-signal-safe calls between fork and exec.
                ::prctl(PR_SET_PDEATHSIG, SIGTERM);
                // The front blocks its stop signals for sigwait(), and a blocked mask survives
                // exec. Without the reset the child would not react to the SIGTERM that run()
                // sends it.
                sigset_t none;
                sigemptyset(&none);
                ::sigprocmask(SIG_SETMASK, &none, nullptr);
                ::dup2(out[1], 1);
                ::fcntl(link[1], F_SETFD, 0);  // the link alone of the pair is inherited
                ::putenv(&tokenVar[0]);
                ::putenv(&nameVar[0]);
                if (auditFd_ >= 0) ::putenv(&auditVar[0]);
                ::putenv(&linkVar[0]);
                ::putenv(&arenaVar[0]);
                ::execv(self_.c_str(), argv.data());
                ::_exit(127);
            }
            ::close(out[1]);
            ::close(link[1]);
            if (pid < 0) {
                ::close(out[0]);
                ::close(link[0]);
                return;
            }
            c.pid = pid;
            {
                // Wipes what the previous process reported, and the new stateGen makes the index
                // streams send the change.
                std::lock_guard<std::mutex> g(mu_);
                c.running = true;
                c.bmc = "connecting";
                c.clients = 0;
                c.stateGen = ++gen_;
            }
            cv_.notify_all();
            // Stored before sendWatch(), which finds the link through it. A new process does not
            // know whether anyone is looking, so it is told right away.
            c.link = link[0];
            sendWatch(c, watched_.load());
            // A thread of its own, because readOutput() keeps this one busy until the child ends.
            std::thread reader([this, &c, fd = link[0]] { readLink(c, fd); });
            std::printf("corvane-gateway: [%s] started, pid %d\n", c.entry.name.c_str(), int(pid));
            std::fflush(stdout);
            // Returns when the last write end of the pipe is closed, normally at the child's exit.
            // That works because the front closed its own copy of out[1] after the fork.
            readOutput(c, out[0]);
            ::close(out[0]);
            int status = 0;
            ::waitpid(pid, &status, 0);
            // Cleared after the child has been reaped, so that run() no longer signals a number
            // the system may give to another process.
            c.pid = 0;
            ::shutdown(link[0], SHUT_RDWR);
            // The shutdown above makes the reader's recv() return, so the join does not hang. The
            // descriptor is closed after the join, or its number could be reused while the reader
            // still reads from it.
            reader.join();
            c.link = -1;
            ::close(link[0]);
            {
                std::lock_guard<std::mutex> g(mu_);
                c.running = false;
                c.bmc = "down";
                c.clients = 0;
                c.stateGen = ++gen_;
            }
            cv_.notify_all();
            if (stop_.load()) break;
            // A run of more than 30 seconds counts as healthy and the next wait starts at one
            // second again.
            if (Clock::now() - started > std::chrono::seconds(30)) backoffMs = 1000;
            // A death by signal is shown as shells do it: 128 plus the number, so 137 for SIGKILL.
            // 127 is what the child returns when exec itself failed.
            std::printf("corvane-gateway: [%s] ended (status %d), restarting in %d ms\n", c.entry.name.c_str(),
                        WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), backoffMs);
            std::fflush(stdout);
            // Slept in slices of 50 ms, so a stop does not have to wait for the whole back-off.
            for (int i = 0; i < backoffMs / 50 && !stop_.load(); i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // With a maximum of 30 seconds the waits are 1, 2, 4, 8, 16 and then 30 seconds, as 32
            // is cut to the limit.
            backoffMs = std::min(backoffMs * 2, options_.reconnectMaxSeconds * 1000);
            c.restarts++;
        }
    }

    // The child's output, each line with its name; its ports from its first lines.
    void readOutput(Child& c, int fd) {
        // Holds the unfinished line between reads, since a read may end in the middle of one. Runs
        // on the supervisor's thread and returns at the end of the output.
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
                    // The last colon, because an IPv6 address has colons of its own: "listening on
                    // [::1]:5901" gives 5901. Later lines cannot change a port that is already
                    // known.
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

    // What the child tells: its state and its thumbnails.
    void readLink(Child& c, int fd) {
        // Keeps partial messages between reads: one recv() may bring half a thumbnail or several
        // messages together.
        LinkReader r;
        char buf[65536];
        for (;;) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return;
            r.feed(buf, size_t(n));
            std::string kind, payload;
            while (r.next(kind, payload)) {
                // Taken per message and released in between, so index streams get their turn
                // during a burst.
                std::lock_guard<std::mutex> g(mu_);
                if (kind == "state") {
                    std::string bmc = JsonValue(payload, "bmc");
                    if (bmc == "connecting" || bmc == "connected" || bmc == "lost" || bmc == "reconnecting")
                        c.bmc = bmc;
                    // atoi() gives 0 for a missing value, and a negative count is raised to 0. The
                    // bmc word above is taken only if it is one of the four known ones; otherwise
                    // the old one stays.
                    c.clients = std::max(0, std::atoi(JsonValue(payload, "clients").c_str()));
                    c.watchers = WatcherList(payload);
                    c.stateGen = ++gen_;
                } else if (kind == "thumb" && payload.size() > 2 && payload.compare(0, 2, "\xff\xd8") == 0) {
                    // Only data starting with the JPEG marker FF D8 gets here, because the
                    // thumbnail is served as image/jpeg later. Swapping instead of copying keeps
                    // the time under the lock short.
                    c.thumb.swap(payload);
                    c.thumbGen = ++gen_;
                }
                cv_.notify_all();
            }
            if (r.bad()) {
                // Reading ends for this run of the child. supervise() starts a fresh reader with
                // the next process.
                std::fprintf(stderr, "corvane-gateway: [%s] bad message on the rack link\n", c.entry.name.c_str());
                return;
            }
        }
    }

    void sendWatch(Child& c, bool on) {
        int fd = c.link.load();
        if (fd < 0) return;
        // The supervisors, the watch keeper and the index streams all send here, and the lock
        // keeps the bytes of two messages from mixing on one link. A failed send is ignored: the
        // next process is told anew when it starts.
        std::lock_guard<std::mutex> g(linkMu_);
        SendAllFd(fd, LinkMessage("watch", on ? "1" : "0"));
    }

    // Children are told when the index gains its first viewer or loses its last (a poller
    // of the thumbnails counts for 10 s).
    void watchKeeper() {
        while (!stop_.load()) {
            // Both times are ticks of the steady clock, so changes of the system time do not
            // matter. lastPoll_ is set by /rack.json and /thumb/.
            bool on = indexStreams_.load() > 0 ||
                      Clock::now().time_since_epoch().count() - lastPoll_.load() <
                          std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(10)).count();
            // exchange() returns the former value, so messages go out when the answer changes and
            // not on each round of about 250 ms.
            if (on != watched_.exchange(on))
                for (auto& c : children_) sendWatch(*c, on);
            for (int i = 0; i < 5 && !stop_.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // With accounts the log-in's cookie names the person and the role. Without: Basic
    // authentication, any user name, the client password; guesses throttled. The person is
    // the name given, with every right the password has.
    bool admit(const HttpRequest& req, HttpResponse& resp, FrontPerson& who) {
        // On false, resp already holds the refusal and the caller just has to send it.
        if (accounts_) {
            Person p;
            if (!accounts_->login().admit(req, resp, p)) return false;
            who.name = p.name;
            who.role = RoleName(p.role);
            who.session = p.session;
            return true;
        }
        if (!CheckBasic(req, password_, throttle_, "index", resp)) return false;
        who.name = BasicUserName(req.authorization);
        // The children are started with --no-power under the same option, so the role matches what
        // they allow.
        who.role = options_.noPower ? "operate" : "power";
        return true;
    }

    // Decodes just enough of the Base64 to read the user name, collecting 6 bits per letter and
    // giving out a byte when 8 are there. For "Basic Ym9iOng=", 'Y' is 24 and 'm' is 38, together
    // 1574, and 1574 >> 4 is 98, the letter 'b'. The result is "bob".
    static std::string BasicUserName(const std::string& authorization) {
        static const std::string t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        if (authorization.compare(0, 6, "Basic ") != 0) return "-";
        std::string out;
        uint32_t v = 0;
        int bits = 0;
        for (size_t i = 6; i < authorization.size(); i++) {
            auto p = t.find(authorization[i]);
            // The '=' padding or a foreign character ends the decoding with what has been read so
            // far.
            if (p == std::string::npos) break;
            v = v << 6 | uint32_t(p);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                char ch = char((v >> bits) & 0xFF);
                // The colon separates the name from the password, so the password is not decoded.
                if (ch == ':') break;
                out += ch;
            }
        }
        // personHeader() puts the name between spaces in a header line, so a space or a line end
        // must not survive. With nothing left, or more than 64 characters, the name is "-".
        std::string name;
        for (char ch : out)
            if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '_' || ch == '@' || ch == '-')
                name += ch;
        return name.empty() || name.size() > 64 ? "-" : name;
    }

    Child* byName(const std::string& name) {
        for (auto& c : children_)
            if (c->entry.name == name) return c.get();
        return nullptr;
    }

    // "/c/NAME/REST" to the child and "/REST"; null when the path is not a console's.
    Child* consolePath(const std::string& path, std::string& rest) {
        // "/c/web1/vnc.html" gives the child web1 and the rest "/vnc.html"; "/c/web1" gives an
        // empty rest, which relayHttp() answers with a redirect.
        if (path.compare(0, 3, "/c/") != 0) return nullptr;
        auto slash = path.find('/', 3);
        Child* c = byName(path.substr(3, slash == std::string::npos ? std::string::npos : slash - 3));
        rest = slash == std::string::npos ? "" : path.substr(slash);
        return c;
    }

    // The fields are separated by single spaces and the session comes last because it may be
    // missing: token, ann, power, then the session id. The token tells the child that the line
    // comes from the front.
    std::string personHeader(const FrontPerson& who) const {
        return "X-Corvane-Person: " + token_ + " " + who.name + " " + who.role +
               (who.session.empty() ? "" : " " + who.session) + "\r\n";
    }

    // A log-out, or a person removed or lowered: every console ends their clients too.
    void tellConsoles(const std::string& query) {
        // Collected on the caller's thread; the requests go out on a detached one, so that a
        // log-out does not wait for up to two seconds per console. Consoles without a known page
        // port are passed over.
        std::vector<int> ports;
        for (auto& c : children_)
            if (int p = c->webPort.load()) ports.push_back(p);
        try {
            std::thread([this, ports, query] {
                for (int p : ports) {
                    std::string body;
                    // query is appended as it is, so it must already be in the form key=value with
                    // its special characters encoded.
                    LoopbackGet(p, "/end-sessions?token=" + token_ + "&" + query, body, 2000);
                }
            }).detach();
        } catch (const std::system_error&) {
        }
    }

    // A page or file of a console, from its child over loopback.
    void relayHttp(Child& c, const std::string& rest, const HttpRequest& req, const FrontPerson& who,
                   HttpResponse& resp) {
        std::string base = "/c/" + c.entry.name;
        // Without the final slash the browser would resolve the page's relative links against /c/
        // instead of /c/NAME/, hence the redirect.
        if (rest.empty()) {
            resp.status = 302;
            resp.headers.push_back("Location: " + base + "/" + (req.query.empty() ? "" : "?" + req.query));
            return;
        }
        int port = c.webPort.load();
        // The request is written from scratch: of what the browser sent, just the path and the
        // query go on. "Connection: close" is needed because LoopbackExchange() reads until the
        // child closes. A HEAD is fetched as a GET as well.
        std::string head = "GET " + rest + (req.query.empty() ? "" : "?" + req.query) +
                           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + personHeader(who) +
                           "Connection: close\r\n\r\n";
        std::string all;
        if (port == 0 || !LoopbackExchange(port, head, all, 10000)) {
            resp.status = 503;
            resp.body = "console " + c.entry.name + " is not running\n";
            return;
        }
        // Certain to be found, since LoopbackExchange() succeeds only for an answer with an empty
        // line in it.
        auto end = all.find("\r\n\r\n");
        // "HTTP/1.1 " is 9 characters long, so the status digits start at 9. A value below 100 is
        // no status and becomes 502.
        resp.status = std::atoi(all.c_str() + 9);
        if (resp.status < 100) resp.status = 502;
        for (const char* h : {"content-type", "location", "www-authenticate"}) {
            std::string v = HeaderValue(all.substr(0, end + 2), h);
            if (v.empty()) continue;
            if (std::strcmp(h, "content-type") == 0) {
                resp.contentType = v;
                continue;
            }
            // One leading slash means a path on the child itself. "//host/..." names another host
            // and is passed on unchanged.
            if (std::strcmp(h, "location") == 0 && !v.empty() && v[0] == '/' && (v.size() < 2 || v[1] != '/')) {
                // The child's own paths live under /c/NAME/ here, its WebSocket too.
                v = base + v;
                auto p = v.find("path=websockify");
                // 15 is the length of "path=websockify". For web1, "/vnc.html?path=websockify"
                // goes out as "/c/web1/vnc.html?path=c/web1/websockify", so the page opens its
                // WebSocket through the front.
                if (p != std::string::npos) v.replace(p, 15, "path=c/" + c.entry.name + "/websockify");
                v = "Location: " + v;
            } else {
                v = (std::strcmp(h, "location") == 0 ? "Location: " : "WWW-Authenticate: ") + v;
            }
            resp.headers.push_back(v);
        }
        resp.body = all.substr(end + 4);
    }

    // WebSockets: the index's stream, or a console's, relayed to its child. The Listener
    // has checked the Origin; the head is still in the socket.
    void webSocket(int fd, const std::string& peer, ConnKind kind, int relayPort) {
        // The socket belongs to this method from the call on: it is closed here on refusal, and
        // otherwise by stream() on its thread.
        if (kind != ConnKind::WebSocket || streams_.load() >= kMaxStreams) {
            ::close(fd);
            return;
        }
        // Counted before the thread exists, so streams about to start fill the limit too. If the
        // thread cannot be created, the count is taken back.
        streams_++;
        try {
            std::thread([this, fd, peer, relayPort] {
                stream(fd, peer, relayPort);
                streams_--;
            }).detach();
        } catch (const std::system_error&) {
            streams_--;
            ::close(fd);
        }
    }

    void refuse(int fd, const HttpRequest& req, HttpResponse& resp) {
        // Browsers ask for a name and password when they see this header. With accounts it is left
        // out, since the log-in is by cookie.
        if (resp.status == 401 && !accounts_) resp.headers.push_back("WWW-Authenticate: Basic realm=\"corvane rack\"");
        SendAllFd(fd, FormatResponse(req, resp));
    }

    // Handles one WebSocket from its head to its end and closes fd on each way out; the methods it
    // calls leave fd open. Admission comes before the path is looked at, so the consoles' names
    // cannot be told apart without a log-in.
    void stream(int fd, const std::string& peer, int relayPort) {
        // Five seconds without progress in sending make SendAllFd() fail, which drops an index
        // viewer that has stopped reading. relayWebSocket() lifts the limit again.
        timeval t{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
        std::string head = ReadHead(fd, 5000);
        HttpRequest req;
        HttpResponse resp;
        // The last two bytes are the empty line's, and the parser is given the head without them.
        if (head.empty() || !ParseHttpRequest(head.substr(0, head.size() - 2), req)) {
            ::close(fd);
            return;
        }
        req.peer = peer;
        // A relay port other than 0 marks a connection that came in over TLS.
        req.secure = relayPort != 0;
        FrontPerson who;
        if (!admit(req, resp, who)) {
            refuse(fd, req, resp);
            ::close(fd);
            return;
        }
        std::string rest;
        if (req.path == "/events") {
            indexStream(fd, head);
        } else if (Child* c = consolePath(req.path, rest)) {
            relayWebSocket(fd, *c, rest, req, head, who);
        } else {
            resp.status = 404;
            resp.body = "not found\n";
            refuse(fd, req, resp);
        }
        ::close(fd);
    }

    void relayWebSocket(int fd, Child& c, const std::string& rest, const HttpRequest& req, const std::string& head,
                        const FrontPerson& who) {
        int port = c.webPort.load();
        // A port of 0 means that the child has not told its page port yet, which is answered like
        // a child that cannot be reached.
        int up = port != 0 ? LoopbackConnect(port, 2000) : -1;
        if (up < 0) {
            HttpResponse resp;
            resp.status = 503;
            resp.body = "console " + c.entry.name + " is not running\n";
            refuse(fd, req, resp);
            return;
        }
        // The head again, for the child: its own path, host and origin (LibVNCServer wants
        // one; the front checked the browser's against its own address), no credentials,
        // and the person as the front admitted them.
        std::string self = "127.0.0.1:" + std::to_string(port);
        std::string out = "GET " + (rest.empty() ? std::string("/") : rest) +
                          (req.query.empty() ? "" : "?" + req.query) + " HTTP/1.1\r\nHost: " + self +
                          "\r\nOrigin: http://" + self + "\r\n";
        // Starts behind the browser's request line, which has been replaced above, and copies
        // header lines up to the empty one.
        size_t pos = head.find("\r\n") + 2;
        while (pos < head.size()) {
            size_t e = head.find("\r\n", pos);
            if (e == std::string::npos || e == pos) break;
            std::string line = head.substr(pos, e - pos);
            pos = e + 2;
            std::string n = line.substr(0, line.find(':'));
            for (auto& ch : n) ch = char(std::tolower(static_cast<unsigned char>(ch)));
            // Names are compared in lower case, as header names may come in either. Dropping
            // x-corvane-person here leaves the line added below as the one the child sees.
            if (n == "host" || n == "origin" || n == "authorization" || n == "cookie" || n == "x-corvane-person")
                continue;
            out += line + "\r\n";
        }
        out += personHeader(who) + "\r\n";
        {
            // Entered before stop_ is tested below, while run() sets stop_ before it walks the
            // set. So a stop either finds these sockets here or is seen by the test, and Pump() is
            // not left waiting.
            std::lock_guard<std::mutex> g(relayMu_);
            relays_.insert(fd);
            relays_.insert(up);
        }
        // Zero means no limit: a console's viewer may stall for longer than five seconds without
        // losing the connection.
        timeval none{0, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
        if (!stop_.load() && SendAllFd(up, out)) Pump(fd, up);
        {
            // Taken out before either socket is closed, or run() could shut down a number that has
            // since been given to another connection.
            std::lock_guard<std::mutex> g(relayMu_);
            relays_.erase(fd);
            relays_.erase(up);
        }
        ::close(up);
    }

    // The index's stream: every console's state at once and each thumbnail held, then what
    // changes; a ping now and then, nothing else while nothing changes.
    void indexStream(int fd, const std::string& head) {
        std::string key = HeaderValue(head, "sec-websocket-key");
        if (key.empty()) return;
        if (!SendAllFd(fd,
                       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Accept: " +
                           WebSocketAccept(key) + "\r\n\r\n"))
            return;
        // Raised before watched_ is set: the keeper derives its answer from this count and would
        // otherwise turn the thumbnails off again on its next round.
        indexStreams_++;
        watched_ = true;  // thumbnails wanted now, before the keeper's next look
        for (auto& c : children_) sendWatch(*c, true);
        // Zeros are below the first stateGen of 1, so the first round sends the state of every
        // console. Later rounds send those whose numbers have changed.
        std::vector<uint64_t> stateSeen(children_.size(), 0), thumbSeen(children_.size(), 0);
        WebSocketReader reader;
        auto lastSent = Clock::now();
        uint64_t seen = 0;
        bool open = true;
        while (open && !stop_.load()) {
            // Filled under the lock and sent after it is released, so a slow browser does not hold
            // up the link readers or the other streams.
            std::string states, frames;
            {
                std::unique_lock<std::mutex> g(mu_);
                // gen_ moves with each change of a state or thumbnail, so one comparison is enough
                // to skip the walk over the children when nothing happened.
                if (gen_ != seen) {
                    seen = gen_;
                    for (size_t i = 0; i < children_.size(); i++) {
                        const Child& c = *children_[i];
                        if (c.stateGen != stateSeen[i]) {
                            stateSeen[i] = c.stateGen;
                            states += (states.empty() ? "[" : ",") + stateJson(c);
                        }
                        if (c.thumbGen != thumbSeen[i] && !c.thumb.empty()) {
                            thumbSeen[i] = c.thumbGen;
                            // One length byte, the name, then the JPEG, as thumb() in the page's
                            // script takes it apart. For web1 that is 4, the four letters, and FF
                            // D8 onwards. ValidName() keeps the length within the byte.
                            frames += WebSocketFrame(2, char(c.entry.name.size()) + c.entry.name + c.thumb);
                        }
                    }
                }
            }
            // Opcode 1 is text, 2 binary, 8 close, 9 ping and 10 pong. The changed states go as
            // one JSON array, whose bracket is closed here, ahead of the pictures.
            if (!states.empty()) frames = WebSocketFrame(1, states + "]") + frames;
            if (frames.empty() && Clock::now() - lastSent > std::chrono::seconds(30)) frames = WebSocketFrame(9, "");
            if (!frames.empty()) {
                if (!SendAllFd(fd, frames)) break;
                lastSent = Clock::now();
            }
            // The page sends only control frames: a close ends the stream, a ping is answered.
            pollfd p{fd, POLLIN, 0};
            // This wait also paces the loop: a change is noticed after 250 ms at the latest, or
            // sooner if the browser sends something.
            if (::poll(&p, 1, 250) > 0) {
                char buf[4096];
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                reader.feed(buf, size_t(n));
                int op = 0;
                std::string payload;
                while (open && reader.next(op, payload)) {
                    if (op == 8) open = false;
                    // The pong must carry the payload of the ping it answers.
                    if (op == 9) open = SendAllFd(fd, WebSocketFrame(10, payload));
                }
                if (reader.bad()) break;
            }
        }
        if (!open) SendAllFd(fd, WebSocketFrame(8, ""));
        // The keeper sees the lower count on its next round and tells the children to stop when
        // nobody else is looking.
        indexStreams_--;
    }

    // The caller must hold mu_, which guards the state, the client count and the watchers. Nothing
    // is escaped: names passed ValidName(), bmc is one of a few fixed words and watchers was
    // rebuilt by WatcherList(). Without a running process bmc reads "down" whatever was last
    // reported.
    std::string stateJson(const Child& c) const {
        std::ostringstream o;
        o << "{\"name\":\"" << c.entry.name << "\",\"port\":" << c.port.load() << ",\"process\":\""
          << (c.running ? "running" : "down") << "\",\"bmc\":\"" << (c.running ? c.bmc : "down")
          << "\",\"clients\":" << c.clients << ",\"watchers\":" << c.watchers << ",\"pid\":" << c.pid.load()
          << ",\"restarts\":" << c.restarts.load() << ",\"web\":" << c.webPort.load() << "}";
        return o.str();
    }

    void http(const HttpRequest& req, HttpResponse& resp) {
        // Before the method check, since the log-out form is sent by POST, and before admit(),
        // since somebody logging in is not admitted yet.
        if (accounts_ && accounts_->login().serve(req, resp)) return;
        if (req.method != "GET" && req.method != "HEAD") {
            resp.status = 405;
            resp.headers.push_back("Allow: GET, HEAD");
            resp.body = "only GET and HEAD\n";
            return;
        }
        // Also before admit(), so a plain connection gets the redirect and not a question for the
        // Basic password.
        if (secure_ && !req.secure) {
            resp.status = 302;
            resp.headers.push_back("Location: https://" + (req.host.empty() ? std::string("localhost") : req.host) +
                                   req.path + (req.query.empty() ? "" : "?" + req.query));
            resp.body = "use https\n";
            return;
        }
        FrontPerson who;
        if (!admit(req, resp, who)) {
            if (resp.status == 401 && !accounts_) {
                resp.headers.push_back("WWW-Authenticate: Basic realm=\"corvane rack\"");
                resp.body = "the rack's index needs the client password\n";
            }
            return;
        }
        if (req.path == "/events.json") {
            // The last events of one console (?console=NAME) or of all, for the power role.
            if (who.role != "power") {
                resp.status = 403;
                resp.body = "the events are for the power role\n";
                return;
            }
            std::map<std::string, std::string> q;
            // A missing console key reads as "" through q[], which asks for the events of all
            // consoles.
            ParseForm(req.query, q);
            resp.contentType = "application/json";
            resp.body = AuditRecent(q["console"], 50) + "\n";
            return;
        }
        std::string rest;
        if (Child* c = consolePath(req.path, rest)) {
            relayHttp(*c, rest, req, who, resp);
            return;
        }
        if (req.path == "/rack.json") {
            // Counts as looking at the thumbnails: the keeper has the children send them for the
            // next 10 seconds.
            lastPoll_ = Clock::now().time_since_epoch().count();
            std::lock_guard<std::mutex> g(mu_);
            std::string o = "[";
            for (size_t i = 0; i < children_.size(); i++) o += (i ? "," : "") + stateJson(*children_[i]);
            resp.contentType = "application/json";
            resp.body = o + "]\n";
            return;
        }
        if (req.path.rfind("/thumb/", 0) == 0) {
            // The earlier page's way, kept for scripts: the latest thumbnail a child sent.
            lastPoll_ = Clock::now().time_since_epoch().count();
            // 7 is the length of "/thumb/", and the ending is optional: "/thumb/web1.jpg" and
            // "/thumb/web1" both ask for web1.
            std::string name = req.path.substr(7);
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0) name.resize(name.size() - 4);
            Child* c = byName(name);
            if (c == nullptr) {
                resp.status = 404;
                return;
            }
            std::lock_guard<std::mutex> g(mu_);
            // 503 and not 404 while no picture has come: the console exists, and this very request
            // makes the keeper ask for one, so trying again a little later can succeed.
            resp.status = c->thumb.empty() ? 503 : 200;
            resp.contentType = c->thumb.empty() ? "text/plain" : "image/jpeg";
            resp.body = c->thumb;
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

    // The script finds its elements by the ids filter and count, the classes c and st, and the
    // attributes data-name and data-host. Change them here and in kIndexScript together.
    std::string indexPage() {
        std::ostringstream o;
        o << "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>corvane rack</title><style>"
             "body{font-family:sans-serif;background:#1d2630;color:#eee}"
             "#bar{margin:8px}#filter{font-size:1.1em;padding:4px 8px;width:320px}#count{margin-left:12px;color:#aaa}"
             ".c{display:inline-block;margin:8px;padding:8px;background:#2b3845;border-radius:6px;width:330px;"
             "vertical-align:top}.c[hidden]{display:none}"
             ".c img{width:320px;height:180px;object-fit:contain;background:#000;display:block;margin-top:4px}"
             ".st{float:right}.up{color:#7e7}.wait{color:#ec6}.down{color:#f77}a{color:#9cf}.host{color:#aaa}"
             "</style></head><body><h1>Consoles</h1><div id=\"bar\"><input id=\"filter\" type=\"search\" "
             "placeholder=\"Filter by name, host or state\" autofocus><span id=\"count\"></span>"
          << (accounts_
                  ? "<form method=\"post\" action=\"logout\" style=\"float:right\"><button>Log out</button></form>"
                  : "")
          << "</div>"
             "<div id=\"list\">";
        std::lock_guard<std::mutex> g(mu_);
        for (auto& c : children_) {
            std::string n = HtmlEscape(c->entry.name), h = HtmlEscape(c->entry.host);
            o << "<div class=\"c\" id=\"c-" << n << "\" data-name=\"" << n << "\" data-host=\"" << h
              << "\"><a class=\"open\" href=\"c/" << n << "/\">" << n << "</a> <span class=\"host\">" << h << "</span>"
              << (options_.recordDir.empty() ? ""
                                             : " <a class=\"rec\" href=\"c/" + n + "/recordings.html\">recordings</a>")
              << "<span class=\"st\">" << (c->running ? HtmlEscape(c->bmc) : "down") << "</span><img alt=\"" << n
              << "\"></div>";
        }
        // The script comes after the cards because it collects them as soon as it runs.
        o << "</div><script src=\"rack.js\"></script></body></html>\n";
        return o.str();
    }

    Options options_;
    std::string self_;
    std::string listenHost_;
    std::vector<std::unique_ptr<Child>> children_;
    // Shared by the front and its children, and constant after the constructor, so it is read
    // without a lock.
    std::string token_;
    int auditFd_ = AuditChildPipe();  // the children's audit events, to the front's trail
    MaskedSecret password_;
    AuthThrottle throttle_;
    std::unique_ptr<FrontAccounts> accounts_;
    std::mutex mu_;  // the children's state and thumbnails, gen_
    std::condition_variable cv_;
    // Grows by one with each change, whichever console it concerns, so a higher number is a later
    // change. It starts at 1 so that a stream that has seen 0 looks at the children at once.
    uint64_t gen_ = 1;
    std::mutex linkMu_;
    std::atomic<bool> stop_{false};
    // What the children were last told about sending thumbnails; sendWatch() passes it to new
    // processes.
    std::atomic<bool> watched_{false};
    std::atomic<int> indexStreams_{0};
    std::atomic<int> streams_{0};
    // Steady clock ticks of the last request to /rack.json or /thumb/, 0 before the first.
    std::atomic<Clock::rep> lastPoll_{0};
    std::mutex relayMu_;
    // Both ends of the running relays, kept for run() to shut down. The set does not own them.
    std::set<int> relays_;
    bool secure_ = false;
};

}  // namespace

// Appends to out and stops at the first bad line, with the line number in error; entries read
// before it stay in out, so callers should use out only after true.
bool ParseRack(const std::string& text, std::vector<RackEntry>& out, std::string& error, const Profiles* profiles) {
    std::istringstream in(text);
    std::string line;
    int n = 0;
    std::map<std::string, int> seen;
    while (std::getline(in, line)) {
        n++;
        // A '#' starts a comment wherever it stands, so a password file's path cannot contain one.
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
            // Without profiles the entry counts as not found, so a line with a name alone is an
            // error then.
            Profiles::Profile p = profiles != nullptr ? profiles->find(e.name) : Profiles::Profile{};
            if (!p.found) return bad("no profile \"" + e.name + "\"");
            if (p.passwordFile.empty()) return bad("profile \"" + e.name + "\" names no PasswordFile");
            // What the profile leaves open is filled in: the name itself as the host, port 5900
            // and the user admin. The password file has no default and was checked above.
            e.host = p.hostName.empty() ? e.name : p.hostName;
            e.port = p.port != 0 ? p.port : 5900;
            e.user = p.user.empty() ? "admin" : p.user;
            e.passwordFile = p.passwordFile;
            out.push_back(e);
            continue;
        }
        std::string hp = w[1];
        auto colon = hp.rfind(':');
        // An IPv6 address has to be in brackets, because without them the last colon is taken as
        // the start of the port. "[fe80::1]:5901" closes at 8, giving the host "fe80::1", and the
        // colon at 9 leads to port 5901.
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
            // At most five digits, tested before the conversion: std::stoi() can then neither
            // throw nor overflow, as 99999 is the largest value it meets.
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

// Connects without blocking so that the wait can be limited. The socket becomes writable on
// success and on failure alike, so SO_ERROR decides which it was. The caller gets a blocking
// socket and must close it; -1 means failure.
int LoopbackConnect(int port, int timeoutMs) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    if (::poll(&p, 1, timeoutMs) <= 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool LoopbackExchange(int port, const std::string& request, std::string& response, int timeoutMs) {
    response.clear();
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Kept at 0 or above, since poll() takes a negative time as waiting without end.
    auto left = [&] {
        return int(
            std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count()));
    };
    int fd = LoopbackConnect(port, timeoutMs);
    if (fd < 0) return false;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
        ::close(fd);
        return false;
    }
    char buf[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, left()) <= 0) break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        response.append(buf, size_t(n));
        // Ends the reading once the answer has grown past 8388608 bytes, which bounds the memory
        // of one request.
        if (response.size() > (8u << 20)) break;
    }
    ::close(fd);
    // Callers rely on both tests: they read the status at offset 9 and cut the answer at its empty
    // line without looking again.
    return response.compare(0, 9, "HTTP/1.1 ") == 0 && response.find("\r\n\r\n") != std::string::npos;
}

// Returns the status with the body in out, or 0 when no usable answer came.
int LoopbackGet(int port, const std::string& path, std::string& out, int timeoutMs) {
    out.clear();
    std::string all;
    if (!LoopbackExchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", all,
                          timeoutMs))
        return 0;
    out = all.substr(all.find("\r\n\r\n") + 4);
    return std::atoi(all.c_str() + 9);
}

// Checks the profiles, the rack file, the client password option and the recording directory
// before Rack exists, so a mistake in these is reported before a process is started.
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
    // readlink() does not end its result with a zero byte, so the string is made from the length
    // it returns. If it fails, the name the program was called by is used.
    std::string me = n > 0 ? std::string(path, size_t(n)) : std::string(self);
    Rack rack(o, me, entries);
    return rack.run(signals);
}

}  // namespace gateway
