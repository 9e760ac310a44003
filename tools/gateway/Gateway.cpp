#include "Gateway.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <map>
#include <thread>

#include <poll.h>
#include <sys/socket.h>

#include <openssl/crypto.h>

#include "Audit.h"
#include "Output.h"
#include "Snapshot.h"
#include "WebPage.h"

namespace gateway {

namespace {

// The person a WebSocket upgrade was admitted as, from the gate to the handler that the
// listener calls next on the same thread.
thread_local std::unique_ptr<Person> t_admitted;

}  // namespace

bool ParsePersonHeader(const std::string& value, const std::string& token, Person& who) {
    auto sp1 = value.find(' ');
    auto sp2 = sp1 == std::string::npos ? std::string::npos : value.find(' ', sp1 + 1);
    if (sp2 == std::string::npos || token.empty() || sp1 != token.size()) return false;
    if (CRYPTO_memcmp(value.data(), token.data(), token.size()) != 0) return false;
    std::string name = value.substr(sp1 + 1, sp2 - sp1 - 1), role = value.substr(sp2 + 1), session;
    auto sp3 = role.find(' ');
    if (sp3 != std::string::npos) {
        // The front's session id, optional, so that a log-out there ends the WebSocket here.
        session = role.substr(sp3 + 1);
        role.resize(sp3);
        if (session.empty() || session.size() > 128 ||
            session.find_first_not_of("0123456789abcdef") != std::string::npos)
            return false;
    }
    if (name.empty() || name.size() > 64 || name.find_first_of(" \t\r\n\"\\") != std::string::npos) return false;
    if (!ParseRole(role, who.role)) return false;
    who.name = name;
    who.session = session;
    who.viaFront = true;
    return true;
}

Gateway::Gateway(const Options& options, const LoginTarget& bmc, const VncFrontend::Options& vnc, SourceFactory factory,
                 Users* users)
    : options_(options),
      bmc_(bmc),
      factory_(std::move(factory)),
      front_(vnc, *this),
      password_(vnc.passwords.empty() ? MaskedSecret() : vnc.passwords[0]),
      listener_([this](int fd, const std::string& peer, ConnKind k, int relay) { connection(fd, peer, k, relay); },
                [this](const HttpRequest& req, HttpResponse& resp) { http(req, resp); },
                options.webListen == "shared" ? PortMode::Shared : PortMode::Vnc) {
    if (const char* t = std::getenv("CORVANE_GATEWAY_TOKEN")) token_ = t;
    link_ = RackLink::FromEnvironment();
    clientsFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    front_.notifyClients(clientsFd_);
    users_ = users;
    if (users_ != nullptr) {
        login_.reset(new WebLogin(*users_, front_.throttle(), !options.tlsCert.empty(),
                                  std::chrono::minutes(options.sessionIdleMinutes),
                                  std::chrono::hours(options.sessionMaxHours)));
        login_->onEnded([this](const std::string& id) { front_.endSession(id); });
        front_.setSessionCheck([this](const std::string& id) { return login_->sessions().alive(id); });
    }
    if (options.webListen != "shared")
        web_.reset(new Listener([this](int fd, const std::string& peer, ConnKind k,
                                       int relay) { connection(fd, peer, k, relay); },
                                [this](const HttpRequest& req, HttpResponse& resp) { http(req, resp); },
                                PortMode::Web));
}

namespace {

// The path of a WebSocket upgrade whose head is on the socket, unread (up to 5 s for it).
std::string PeekPath(int fd) {
    char buf[512];
    for (int i = 0; i < 100; i++) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) < 0) break;
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
        std::string head(buf, n > 0 ? size_t(n) : 0);
        size_t a = head.find(' '), b = a == std::string::npos ? a : head.find_first_of(" ?", a + 1);
        if (b != std::string::npos) return head.substr(a + 1, b - a - 1);
        if (n == 0 || size_t(n) == sizeof buf) break;
    }
    return "";
}

bool IsPlaybackPath(const std::string& p) {
    static const std::string tail = "/playback";
    return p.size() >= tail.size() && p.compare(p.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

void Gateway::connection(int fd, const std::string& peer, ConnKind kind, int relayPort) {
    std::unique_ptr<Person> who(std::move(t_admitted));
    if (kind == ConnKind::Rfb)
        front_.serveRfb(fd, peer, relayPort);
    else if (recorder_.enabled() && IsPlaybackPath(PeekPath(fd)))
        playback_.serve(fd, peer);
    else if (who)
        front_.addWebSocket(fd, peer, relayPort, *who);
    else
        front_.addWebSocket(fd, peer, relayPort);
}

bool Gateway::person(const HttpRequest& req, HttpResponse& resp, Person& who) {
    // The header counts only from the front itself: its token, on a loopback connection.
    if (!req.person.empty() && !token_.empty() && IsLoopback(req.peer) && ParsePersonHeader(req.person, token_, who))
        return true;
    if (login_) return login_->admit(req, resp, who);
    return false;
}

bool Gateway::webSocketGate(HttpRequest& req, HttpResponse& resp) {
    t_admitted.reset();
    Person who;
    if (person(req, resp, who)) {
        t_admitted.reset(new Person(who));
        return true;
    }
    // Without accounts the VNC password is asked inside the WebSocket, as ever.
    return !login_;
}

// The rack front, over loopback with its token: end the clients of a person (removed, or
// above the role given) or of one of its log-in sessions (logged out there).
void Gateway::endSessions(const HttpRequest& req, HttpResponse& resp) {
    std::map<std::string, std::string> q;
    bool ok = !token_.empty() && IsLoopback(req.peer) && ParseForm(req.query, q) && q.count("token") &&
              q["token"].size() == token_.size() && CRYPTO_memcmp(q["token"].data(), token_.data(), token_.size()) == 0;
    if (!ok) {
        resp.status = 403;
        resp.body = "forbidden\n";
        return;
    }
    int n = 0;
    if (!q["session"].empty()) n += front_.endSession(q["session"]);
    if (!q["person"].empty()) {
        Role r;
        n += front_.endPerson(q["person"], ParseRole(q["below"], r) ? int(r) : -1);
    }
    resp.body = std::to_string(n) + "\n";
}

void Gateway::reloadUsers() {
    if (users_ == nullptr) {
        std::fprintf(Out(), "corvane-gateway: SIGHUP: no users file to read again\n");
        std::fflush(Out());
        return;
    }
    std::vector<std::pair<std::string, int>> lost;
    std::string error;
    if (!users_->reload(lost, error)) {
        std::fprintf(stderr, "corvane-gateway: SIGHUP: %s; the accounts stay as they were\n", error.c_str());
        return;
    }
    if (login_) login_->endPeople(lost);
    for (auto& l : lost) {
        if (l.second >= 0) Audit("role", l.first, "", {{"role", RoleName(Role(l.second))}});
        front_.endPerson(l.first, l.second);
    }
    std::fprintf(Out(), "corvane-gateway: SIGHUP: %zu accounts; %zu removed or lowered\n", users_->size(), lost.size());
    std::fflush(Out());
}

Gateway::~Gateway() {
    stop();
    front_.notifyClients(-1);
    if (clientsFd_ >= 0) ::close(clientsFd_);
}

bool Gateway::start(std::string& error) {
    RecordOptions ro;
    ro.dir = options_.recordDir;
    ro.console = !options_.recordName.empty() ? options_.recordName : options_.host;
    for (char& c : ro.console)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
    if (!ro.console.empty() && ro.console[0] == '.') ro.console[0] = '_';
    ro.subdir = options_.recordSubdir;
    ro.cutSeconds = options_.recordCutSeconds;
    ro.cutBytes = options_.recordCutBytes;
    ro.keepSeconds = options_.recordKeepSeconds;
    ro.keepBytes = options_.recordKeepBytes;
    if (!recorder_.open(ro, error)) return false;
    if (!options_.tlsCert.empty()) {
        if (!tls_.init(options_.tlsCert, options_.tlsKey, error)) return false;
        (web_ ? *web_ : listener_).setTls(&tls_);
        // VeNCrypt for VNC clients: a shared TLS user, or each person by name.
        if (!options_.tlsPasswordFile.empty() || users_ != nullptr) front_.setTls(&tls_);
    }
    ListenAddress a;
    ParseListenAddress(options_.listen, a);
    if (!listener_.open(a, error)) return false;
    listener_.setWebSocketGate([this](HttpRequest& req, HttpResponse& resp) { return webSocketGate(req, resp); });
    tls_.setWebSocketGate([this](HttpRequest& req, HttpResponse& resp) { return webSocketGate(req, resp); });
    std::string shown = a.host.find(':') != std::string::npos ? "[" + a.host + "]" : a.host;
    std::fprintf(Out(), "corvane-gateway: listening on %s:%d\n", shown.c_str(), listener_.port());
    if (web_) {
        ListenAddress w = a;
        if (options_.webListen.empty())
            w.port = a.port == 0 ? 0 : a.port + 1;
        else
            ParseListenAddress(options_.webListen, w);
        if (!web_->open(w, error)) return false;
        webLoopback_ = IsLoopback(w.host);
        web_->setWebSocketGate([this](HttpRequest& req, HttpResponse& resp) { return webSocketGate(req, resp); });
        std::string ws = w.host.find(':') != std::string::npos ? "[" + w.host + "]" : w.host;
        std::fprintf(Out(), "corvane-gateway: web page on %s://%s:%d/\n", options_.tlsCert.empty() ? "http" : "https",
                     ws.c_str(), web_->port());
    }
    if (!IsLoopback(a.host) && options_.tlsCert.empty())
        std::fprintf(stderr,
                     "corvane-gateway: WARNING: listening on %s without TLS: VNC authentication leaves the "
                     "console picture, keystrokes (typed passwords included) and the browser page unencrypted "
                     "and open to anyone on the path. Give --tls-cert/--tls-key, or listen on 127.0.0.1 and "
                     "reach it through an SSH tunnel (ssh -L 5910:127.0.0.1:%d host).\n",
                     shown.c_str(), listener_.port());
    std::fflush(Out());
    return true;
}

void Gateway::run() {
    std::thread vnc([this] { front_.run(stop_); });
    std::thread accept([this] { listener_.run(stop_); });
    std::thread web;
    if (web_) web = std::thread([this] { web_->run(stop_); });
    sessionLoop();
    accept.join();
    if (web.joinable()) web.join();
    vnc.join();
}

void Gateway::stop() {
    stop_ = true;
    playback_.stopAll();
    {
        std::lock_guard<std::mutex> g(mu_);
        if (current_) current_->close();
    }
    cv_.notify_all();
    front_.wake();
}

// Waits for ms or until stop(), whichever comes first; false means the gateway is stopping.
bool Gateway::sleepFor(int ms) {
    std::unique_lock<std::mutex> g(mu_);
    cv_.wait_for(g, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
    return !stop_.load();
}

// Hands out a shared reference, so a caller can use the source without holding mu_ while
// sessionLoop() drops it. Null between sessions, when input is discarded.
std::shared_ptr<ConsoleSource> Gateway::current() {
    std::lock_guard<std::mutex> g(mu_);
    return current_;
}

void Gateway::sessionLoop() {
    using Clock = std::chrono::steady_clock;
    int backoffMs = 1000;
    const int maxMs = options_.reconnectMaxSeconds * 1000;
    std::string where = bmc_.host + ":" + std::to_string(bmc_.port);
    front_.banner("Connecting to the BMC at " + where);
    report();
    while (!stop_.load()) {
        std::shared_ptr<ConsoleSource> src(factory_());
        {
            std::lock_guard<std::mutex> g(mu_);
            current_ = src;
        }
        if (stop_.load()) break;
        // Frames go to the VNC side only while someone watches; the first one always.
        watched_ = true;
        OpenResult r = src->open(bmc_);
        if (r == OpenResult::Ok) {
            std::fprintf(Out(), "corvane-gateway: logged in to the BMC at %s\n", where.c_str());
            std::fflush(Out());
            if (state_.load() >= 2) Audit("bmc-back", "", "", {{"bmc", where}});
            state_ = 1;
            backoffMs = 1000;
            // With nobody watching, one request is out at a time, made when a thumbnail is
            // due; the answer to it (or the frame loop's last one) clears `asked`.
            recorder_.begin(*src);
            bool asked = true;
            Clock::time_point askedAt = Clock::now();
            int seen = src->frames();
            for (;;) {
                report();
                // A recorded session is kept whole: its frames flow whether watched or not.
                bool watched = front_.clients() > 0 || seen == 0 || recorder_.enabled();
                if (watched != watched_) {
                    watch(*src, watched);
                    if (watched && !asked) src->requestFrame();
                    if (!watched) asked = true, askedAt = Clock::now();
                }
                if (!watched_) {
                    auto now = Clock::now();
                    int every = link_ && link_->indexWatched() ? kThumbnailMs : kProbeMs;
                    if (asked && now - askedAt > std::chrono::seconds(30)) asked = false;  // never answered
                    if (!asked && now - askedAt >= std::chrono::milliseconds(every)) {
                        src->requestFrame();
                        asked = true;
                        askedAt = now;
                    }
                    // Until the BMC sends, the next frame is due, or a client comes or goes.
                    auto due = askedAt + std::chrono::milliseconds(asked ? 30000 : every);
                    int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count());
                    int w = src->waitMessage(std::max(1, std::min(ms, 5000)), clientsFd_);
                    uint64_t drained;
                    if (w == 0) (void)!::read(clientsFd_, &drained, sizeof drained);
                    if (stop_.load() || w < 0) break;
                    if (w == 0) continue;
                }
                if (stop_.load() || !src->step(*this)) break;
                recorder_.afterStep(*src);
                int n = src->frames();
                if (n != seen) {
                    seen = n, asked = false;
                    // Unwatched, the frame was asked for its thumbnail, which is made: its
                    // memory can go until the next one (a whole frame) is asked for.
                    if (!watched_) src->releaseFrame(), released_ = true;
                }
            }
            if (stop_.load()) break;
            std::fprintf(Out(), "corvane-gateway: BMC connection lost\n");
            Audit("bmc-lost", "", "", {{"bmc", where}});
        } else {
            std::fprintf(Out(), "corvane-gateway: BMC at %s: %s\n", where.c_str(), OpenResultText(r));
        }
        if (!watched_) watch(*src, true);
        state_ = 2;
        {
            std::lock_guard<std::mutex> g(mu_);
            current_.reset();
        }
        src.reset();  // closes its recording file, unless an input call still holds it
        recorder_.end();
        front_.banner(r == OpenResult::Refused ? "BMC login refused - retrying" : "BMC connection lost - reconnecting");
        report();
        std::fprintf(Out(), "corvane-gateway: reconnecting in %d ms\n", backoffMs);
        std::fflush(Out());
        if (!sleepFor(backoffMs)) break;
        backoffMs = std::min(backoffMs * 2, maxMs);
        state_ = 3;
        report();
    }
    {
        std::lock_guard<std::mutex> g(mu_);
        current_.reset();
    }
    recorder_.end();
}

// Nobody watching: the BMC is asked only for what the thumbnail needs, and the VNC side's
// picture gives its memory back. Someone again: the latest frame at once, then all of them.
void Gateway::watch(ConsoleSource& src, bool on) {
    watched_ = on;
    src.hold(!on);
    if (on) {
        src.refresh();
        if (last_.width > 0 && last_.height > 0 && !released_) front_.resized(last_);
    } else {
        front_.releasePicture();
    }
}

namespace {
const char* const kStateNames[] = {"connecting", "connected", "lost", "reconnecting"};
}

// The state the rack's index shows, when it changed.
void Gateway::report() {
    if (!link_) return;
    std::string names;
    for (const auto& w : front_.watchers())
        if (!w.name.empty()) names += (names.empty() ? "" : ",") + JsonString(w.name);
    std::string json = std::string("{\"bmc\":\"") + kStateNames[state_.load()] +
                       "\",\"clients\":" + std::to_string(front_.clients()) + ",\"watchers\":[" + names + "]}";
    link_->state(json);
}

void Gateway::thumbnail(const FrameView& f) {
    auto now = std::chrono::steady_clock::now();
    // Unwatched, each frame is one asked for; watched, the index needs no more than this.
    if (watched_ && (now - thumbAt_ < std::chrono::seconds(2) || !link_ || !link_->indexWatched())) return;
    thumbAt_ = now;
    std::string jpeg = ThumbnailJpeg(f, 320, 70);
    if (jpeg.empty()) return;
    if (link_) link_->thumbnail(jpeg);
    // Not mu_: stop() holds that while it waits for this very step to end.
    std::lock_guard<std::mutex> g(thumbMu_);
    thumb_.swap(jpeg);
}

void Gateway::resized(const FrameView& f) {
    last_ = f;
    released_ = false;
    if (watched_) front_.resized(f);
}

void Gateway::changed(const FrameView& f, const std::vector<Rect>& rects) {
    last_ = f;
    released_ = false;
    if (watched_) front_.changed(f, rects);
    thumbnail(f);
}

void Gateway::cursor(const CursorImage& c) { front_.cursor(c); }

void Gateway::key(uint32_t usage, bool down) {
    if (auto s = current()) s->sendKey(usage, down);
}

void Gateway::pointer(int x, int y, int buttons) {
    if (auto s = current()) s->sendPointer(x, y, buttons);
}

bool Gateway::power(PowerAction action) {
    auto s = current();
    if (!s || state_.load() != 1) return false;
    s->power(action);
    return true;
}

void Gateway::refresh() {
    if (auto s = current()) s->refresh();
}

// Whether the request comes from someone who may see the console: a person logged in (or
// named by the rack's front), else the client password.
bool Gateway::personal(const HttpRequest& req, HttpResponse& resp, bool known) {
    if (known) return true;
    if (login_) return false;
    if (CheckBasic(req, password_, front_.throttle(), "web", resp)) return true;
    if (resp.status == 401) {
        resp.headers.push_back("WWW-Authenticate: Basic realm=\"corvane gateway\"");
        resp.body = "this needs the client password\n";
    }
    return false;
}

// The recordings' list and playback: the pages themselves, then what they ask for with the
// person's log-in.
void Gateway::recordings(const HttpRequest& req, HttpResponse& resp, const Person* who) {
    if (!recorder_.enabled()) {
        resp.status = 404;
        resp.body = "this gateway records nothing (--record-dir)\n";
        return;
    }
    if (req.path == "/recordings.html" || req.path == "/playback.html") {
        resp.contentType = "text/html; charset=utf-8";
        resp.headers.push_back("Cache-Control: no-store");
        const char* text = WebFileText(req.path.c_str() + 1);
        resp.body = text != nullptr ? text : "";
        return;
    }
    if (!personal(req, resp, who != nullptr)) return;
    resp.contentType = "application/json";
    resp.headers.push_back("Cache-Control: no-store");
    if (req.path == "/playback.json") {
        resp.body = playback_.control(req.query, resp.status, who != nullptr ? who->name : "", req.peer);
        return;
    }
    std::string o = "{\"console\":" + JsonString(recorder_.console()) + ",\"recordings\":[";
    bool first = true;
    for (const RecordingEntry& e : recorder_.list()) {
        o += std::string(first ? "" : ",") + "{\"name\":" + JsonString(e.name) +
             ",\"bytes\":" + std::to_string(e.bytes) + ",\"start\":" + std::to_string(e.startUnix) +
             ",\"end\":" + std::to_string(e.endUnix) + ",\"current\":" + (e.current ? "true" : "false") + "}";
        first = false;
    }
    resp.body = o + "]}\n";
}

void Gateway::http(const HttpRequest& req, HttpResponse& resp) {
    if (login_ && login_->serve(req, resp)) return;
    if (req.method != "GET" && req.method != "HEAD") {
        resp.status = 405;
        resp.body = "only GET\n";
        return;
    }
    bool supervisor = !token_.empty() && req.query == "token=" + token_;
    if (req.path == "/end-sessions") {
        endSessions(req, resp);
        return;
    }
    // A rack's child with its page on loopback is reached through the front, which ends TLS.
    bool behindFront = !token_.empty() && webLoopback_;
    if (!options_.tlsCert.empty() && !req.secure && !supervisor && !behindFront) {
        // With a certificate the page is served over TLS only (the rack's supervisor asks for
        // the state and, with its token, the thumbnail over loopback).
        resp.status = 302;
        resp.headers.push_back("Location: https://" + (req.host.empty() ? std::string("localhost") : req.host) +
                               req.path + (req.query.empty() ? "" : "?" + req.query));
        resp.body = "use https\n";
        return;
    }
    Person who;
    bool known = !supervisor && person(req, resp, who);
    if (login_ && !supervisor && !known) return;  // resp: to the log-in page, or 401
    resp.status = 200;
    resp.headers.clear();
    resp.body.clear();
    if (req.path == "/events.json") {
        // The console's last events, for the power role only.
        if (!supervisor && (!known || who.role != Role::Power)) {
            resp.status = 403;
            resp.body = "the events are for the power role\n";
            return;
        }
        resp.contentType = "application/json";
        resp.body = AuditRecent(AuditConsole(), 50) + "\n";
        return;
    }
    if (req.path == "/") {
        // Relative, so that it stays under a rack's /c/NAME/; the person's own settings
        // (quality, scaling, view only) go along.
        resp.status = 302;
        resp.headers.push_back(std::string("Location: ") + kConsolePage + (req.query.empty() ? "" : "?" + req.query));
        resp.body = std::string("the console is at ") + kConsolePage + "\n";
        return;
    }
    if (req.path == "/status.json") {
        // The rack's supervisor asks with its token; anyone else logs in with the client password.
        if (!supervisor && !known) {
            if (!CheckBasic(req, password_, front_.throttle(), "web", resp)) {
                if (resp.status == 401) {
                    resp.headers.push_back("WWW-Authenticate: Basic realm=\"corvane gateway\"");
                    resp.body = "the state needs the client password\n";
                }
                return;
            }
        }
        resp.contentType = "application/json";
        std::string watching = "[";
        for (const auto& w : front_.watchers()) {
            if (watching.size() > 1) watching += ",";
            watching += "{\"name\":" + JsonString(w.name) + ",\"role\":\"" + RoleName(w.role) + "\"}";
        }
        watching += "]";
        resp.body = std::string("{\"bmc\":\"") + kStateNames[state_.load()] +
                    "\",\"clients\":" + std::to_string(front_.clients()) + ",\"host\":" + JsonString(bmc_.host) +
                    ",\"console\":" + JsonString(AuditConsole()) + ",\"watching\":" + watching +
                    ",\"power\":" + (options_.noPower ? "false" : "true") +
                    ",\"recordings\":" + (recorder_.enabled() ? "true" : "false");
        if (known) resp.body += ",\"person\":" + JsonString(who.name) + ",\"role\":\"" + RoleName(who.role) + "\"";
        resp.body += "}\n";
        return;
    }
    if (req.path == "/recordings.json" || req.path == "/playback.json" || req.path == "/recordings.html" ||
        req.path == "/playback.html") {
        recordings(req, resp, known ? &who : nullptr);
        return;
    }
    if (req.path == "/snapshot.jpg") {
        // Only for the rack supervisor, which knows the token: a picture of the console is
        // never served to an unauthenticated client.
        if (!supervisor) {
            resp.status = 403;
            resp.body = "forbidden\n";
            return;
        }
        if (front_.clients() == 0) {  // else the VNC side's picture is the newest
            std::lock_guard<std::mutex> g(thumbMu_);
            resp.body = thumb_;
        }
        if (!resp.body.empty()) {
            resp.contentType = "image/jpeg";
            return;
        }
        std::vector<uint8_t> rgb;
        int w = 0, h = 0;
        if (!front_.thumbnail(320, rgb, w, h)) {
            resp.status = 503;
            return;
        }
        resp.contentType = "image/jpeg";
        resp.body = EncodeJpeg(rgb, w, h, 70);
        return;
    }
    if (!ServePageExtras(options_.webRoot, req.path, resp) && !ServeFile(options_.webRoot, req.path, resp)) {
        resp.status = 404;
        resp.body = "not found\n";
    }
}

}  // namespace gateway
