/*
 * Holds what all viewer connections share and runs each connection on its own thread. Construction
 * settles the encoder, checks the screen sizes against it and may encode a whole cycle of frames,
 * so bad settings fail before a socket is opened. run() then accepts connections, gives each a
 * Session and joins finished threads. Logged-in sessions enter through attach and must leave
 * through detach before they are destroyed, since privilege messages are posted to the stored
 * pointers under mu_.
 */
#include "Server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "Session.h"
#include "encoders/Ast2100Encoder.h"
#include "protocol/WireMessages.h"

namespace bmcsim {

std::atomic<int> gSizeSwitches{0};

void Log(const char* fmt, ...) {
    char buf[1200];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // One call per line: lines of different connections never interleave.
    printf("bmcsim: %s\n", buf);
    fflush(stdout);
}

namespace {

// A name given by the user must exist, or UsageError lists the available ones; only the default
// falls back, from ast2100 to hermon to raw-test.
std::string ChooseEncoder(const Config& cfg) {
    auto list = EncoderList();
    auto has = [&](const std::string& n) {
        for (auto& e : list)
            if (e.first == n) return true;
        return false;
    };
    std::string names;
    for (auto& e : list) names += (names.empty() ? "" : ", ") + e.first;
    if (!cfg.encoding.empty()) {
        if (!has(cfg.encoding))
            throw UsageError("--encoding: no encoder named \"" + cfg.encoding +
                             "\" in this build (available: " + names + ")");
        return cfg.encoding;
    }
    // Most BMCs in the field send AST2100 video.
    if (has("ast2100")) return "ast2100";
    if (has("hermon")) {
        fprintf(stderr, "bmcsim: warning: encoder ast2100 is not in this build, serving hermon\n");
        return "hermon";
    }
    fprintf(stderr, "bmcsim: warning: encoders ast2100 and hermon are not in this build, serving raw-test frames\n");
    return "raw-test";
}

}  // namespace

// Members are initialised in the order the class declares them, so cfg_ must stay ahead of
// machine_, scene_ and sessionCounter_, which read it rather than the moved-from parameter.
Server::Server(Config cfg)
    : cfg_(std::move(cfg)),
      machine_(cfg_.startPoweredOff, cfg_.bootStepMs, NowMs()),
      scene_(cfg_.imageFile),
      sessionCounter_(cfg_.sessionId) {
    if (cfg_.setupScene) setup_ = std::make_unique<SetupFirmware>(cfg_.setupPromptMs, NowMs());
    uiLang[0] = cfg_.uiLang[0];
    uiLang[1] = cfg_.uiLang[1];
    encoderName_ = ChooseEncoder(cfg_);

    // This trial encoder exposes bad options and size limits at start-up, and also encodes the
    // precomputed cycle.
    std::unique_ptr<VideoEncoder> probe;
    try {
        probe = CreateEncoder(encoderName_, cfg_.encoderOptions);
    } catch (const std::invalid_argument& e) {
        throw UsageError(std::string("--enc-opt: ") + e.what());
    }
    if (!probe) throw UsageError("encoder " + encoderName_ + " could not be created");
    for (auto& s : cfg_.sizes) {
        // A maximum of 0 means no limit in that direction.
        if ((probe->maxWidth() && s.first > probe->maxWidth()) || (probe->maxHeight() && s.second > probe->maxHeight()))
            throw UsageError("--size " + std::to_string(s.first) + "x" + std::to_string(s.second) + ": encoder " +
                             encoderName_ + " carries at most " + std::to_string(probe->maxWidth()) + "x" +
                             std::to_string(probe->maxHeight()));
    }

    if (cfg_.precompute > 0) {
        pre_ = std::make_unique<Precomputed>();
        pre_->encoding = probe->encoding();
        auto sz = cfg_.sizes[0];
        // Read once, so the clock stands still through the cycle and the rendered frames differ
        // only by the frame counter.
        int64_t clock = int64_t(time(nullptr));
        for (int i = 0; i < cfg_.precompute; i++) {
            SceneState s;
            s.frame = i;
            s.clockSec = clock;
            if (cfg_.precomputeContent >= 0)  // the variant numbering the benchmarks' peers rebuild
                pre_->frames.push_back(Ast2100TestImage(cfg_.precomputeContent, sz.first, sz.second, uint32_t(i + 1)));
            else
                pre_->frames.push_back(scene_.render(sz.first, sz.second, s));
        }
        int n = cfg_.precompute;
        for (int i = 0; i < n; i++) {
            pre_->full.push_back(probe->encode(pre_->frames[size_t(i)], nullptr));
            // The last step leads back to frame 0, so the steps can be replayed endlessly: with n
            // = 3, step[2] goes from frame 2 to frame 0.
            pre_->step.push_back(probe->encode(pre_->frames[size_t((i + 1) % n)], &pre_->frames[size_t(i)]));
        }
        // Only the sizes of the frames are needed from here on.
        for (auto& f : pre_->frames) std::vector<uint32_t>().swap(f.px);
        size_t fullBytes = 0, stepBytes = 0;
        for (int i = 0; i < n; i++) {
            fullBytes += pre_->full[size_t(i)].size();
            stepBytes += pre_->step[size_t(i)].size();
        }
        Log("precomputed %d frames with %s: %zu bytes whole, %zu bytes per step on average", n, encoderName_.c_str(),
            fullBytes / size_t(n), stepBytes / size_t(n));
    }
}

Server::~Server() = default;

// The copy is taken before s is added, so it holds just the earlier viewers, and the result says
// whether there were none. With privilege on and singleSession off, the earlier viewers are told
// of the newcomer and the newcomer is told to wait. A later arrival replaces newcomer_, so answers
// then go to that one.
bool Server::attach(Session* s) {
    std::vector<Session*> others;
    {
        std::lock_guard<std::mutex> g(mu_);
        others = active_;
        active_.push_back(s);
        if (cfg_.privilege && !cfg_.singleSession && !others.empty()) {
            newcomer_ = s;
            // Posting under the lock: a session leaves active_ before it is destroyed.
            for (Session* o : others) {
                o->post([&] {
                    Msg m;
                    m.u8(wire::kPrivilegeReport).u32(2).u32(s->sessionId()).text(s->who(), wire::kPrivilegeReportData);
                    return m.b;
                }());
                Log("conn=%d privilege: told of newcomer conn=%d (57 kind=2 value=%u)", o->number(), s->number(),
                    s->sessionId());
            }
            Msg m;
            // The longest-attached viewer is named, as active_ keeps arrival order.
            m.u8(wire::kPrivilegeReport).u32(1).u32(4).text(others.front()->who(), wire::kPrivilegeReportData);
            s->post(m.b);
            Log("conn=%d privilege: another viewer is active, wait (57 kind=1 value=4)", s->number());
        }
    }
    return others.empty();
}

void Server::detach(Session* s) {
    std::lock_guard<std::mutex> g(mu_);
    for (auto it = active_.begin(); it != active_.end(); ++it)
        if (*it == s) {
            active_.erase(it);
            break;
        }
    // Without this a late answer would be posted to a destroyed session.
    if (newcomer_ == s) newcomer_ = nullptr;
}

void Server::forwardPrivilegeRequest(Session* from, uint32_t kind, const uint8_t data[64]) {
    std::lock_guard<std::mutex> g(mu_);
    // An answer has no addressee once the newcomer has left, and the newcomer cannot answer
    // itself.
    if (!newcomer_ || newcomer_ == from) return;
    Msg m;
    // data must hold kPrivilegeRequestData bytes; zeros pad it to the longer report field.
    m.u8(wire::kPrivilegeReport)
        .u32(3)
        .u32(kind)
        .bytes(data, wire::kPrivilegeRequestData)
        .zeros(wire::kPrivilegeReportData - wire::kPrivilegeRequestData);
    newcomer_->post(m.b);
    Log("conn=%d privilege: answer of conn=%d passed on (57 kind=3 value=%u)", newcomer_->number(), from->number(),
        kind);
}

// Returns 1 when the address cannot be resolved or listened on, and 0 once maxConnections sessions
// have ended; with a limit of 0 the loop has no end. Only the first resolved address is tried.
int Server::run() {
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    std::string port = std::to_string(cfg_.port);
    int gai = getaddrinfo(cfg_.address.c_str(), port.c_str(), &hints, &res);
    if (gai != 0) {
        fprintf(stderr, "bmcsim: cannot resolve %s: %s\n", cfg_.address.c_str(), gai_strerror(gai));
        return 1;
    }
    int lfd = socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, res->ai_protocol);
    int one = 1;
    if (lfd >= 0) setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (lfd < 0 || bind(lfd, res->ai_addr, res->ai_addrlen) != 0 || listen(lfd, 8) != 0) {
        // errno is read before freeaddrinfo and close can overwrite it.
        fprintf(stderr, "bmcsim: cannot listen on %s port %s: %s\n", cfg_.address.c_str(), port.c_str(),
                strerror(errno));
        freeaddrinfo(res);
        if (lfd >= 0) close(lfd);
        return 1;
    }
    freeaddrinfo(res);

    // Asks the socket for its address, because port 0 would let the system choose one.
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    getsockname(lfd, reinterpret_cast<sockaddr*>(&ss), &len);
    char host[INET6_ADDRSTRLEN] = "?";
    int boundPort = 0;
    if (ss.ss_family == AF_INET) {
        auto a = reinterpret_cast<sockaddr_in*>(&ss);
        inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
        boundPort = ntohs(a->sin_port);
    } else {
        auto a = reinterpret_cast<sockaddr_in6*>(&ss);
        inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        boundPort = ntohs(a->sin6_port);
    }
    Log("encoder %s, screen %dx%d, user %s", encoderName_.c_str(), cfg_.sizes[0].first, cfg_.sizes[0].second,
        cfg_.user.c_str());
    Log("listening on %s:%d", host, boundPort);

    struct Running {
        std::thread t;
        std::atomic<bool> done{false};
    };
    // A list, because each thread keeps a reference to its own entry while others are added and
    // erased; a vector would move them.
    std::list<Running> running;
    int accepted = 0;
    for (;;) {
        // Joins only threads that have set done, so a long session does not hold up new ones.
        for (auto it = running.begin(); it != running.end();) {
            if (it->done) {
                it->t.join();
                it = running.erase(it);
            } else {
                ++it;
            }
        }
        // At the limit the listening socket is closed, so further clients are refused, and the
        // loop just waits for the running sessions. Setting lfd to -1 keeps later rounds from
        // closing it again.
        if (cfg_.maxConnections > 0 && accepted >= cfg_.maxConnections) {
            if (lfd >= 0) {
                close(lfd);
                lfd = -1;
            }
            if (running.empty()) break;
            usleep(20000);
            continue;
        }
        pollfd pf{lfd, POLLIN, 0};
        // The timeout brings the loop round to join finished threads even when nobody connects; an
        // interrupted poll is simply retried.
        int r = poll(&pf, 1, 200);
        if (r <= 0) continue;
        int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        setsockopt(fd, IPPROTO_TCP, 1 /* TCP_NODELAY */, &one, sizeof one);
        int number = ++accepted;
        running.emplace_back();
        Running& slot = running.back();
        slot.t = std::thread([this, fd, number, &slot] {
            {
                // The inner scope destroys the Session before done is set, so a joined thread has
                // finished with the Server.
                Session s(*this, fd, number);
                s.run();
            }
            slot.done = true;
        });
    }
    Log("served %d connections, exiting", accepted);
    return 0;
}

}  // namespace bmcsim
