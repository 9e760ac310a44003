#include "VncFrontend.h"

#include <poll.h>
#include <rfb/rfb.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Audit.h"
#include "Font.h"
#include "KeyMap.h"
#include "RfbHandshake.h"
#include "SharedEncoder.h"
#include "TlsTerminator.h"

#include <openssl/ssl.h>
#include <functional>
#include <system_error>

namespace gateway {

namespace {

constexpr int kQemuKeyEncoding = -258;
constexpr int kQemuMessage = 255;
// Each pasted character becomes a key press and a release, so this bounds one paste to 4096
// characters.
constexpr size_t kMaxPasteChars = 4096;

struct ClientState {
    VncFrontend* frontend = nullptr;
    KeyTranslator keys;
    bool counted = false;
    unsigned sizeGeneration = 0;  // the frame size this client has been told of
    std::string address;          // the client's own address, also behind our TLS end
    bool attempt = false;         // a log-in attempt counted by the throttle, not yet ended
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
    uint64_t updates = 0, reused = 0;  // updates with pixels or cursor; of them, another client's encoding
    SharedEncoder::Link link;
    Person who;  // its name is empty for a client of a shared VNC password
    // Logged in: the console was opened (and its closing is audited). Set after the person
    // and role, and read before them by the housekeeping.
    std::atomic<bool> opened{false};
    // Input and key counts, written by the client's input thread, read by the housekeeping.
    std::atomic<long long> lastInputMs{0}, lastKeyMs{0};
    std::atomic<int> keysPending{0};
    std::atomic<long long> keysTotal{0};
    std::atomic<bool> cut{false};  // being ended by the housekeeping
};

ClientState* StateOf(rfbClientPtr cl) { return static_cast<ClientState*>(cl->clientData); }

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Opened(ClientState* s) {
    s->lastInputMs = NowMs();
    s->opened = true;
    Audit("console-open", s->who.name, s->address, {{"role", RoleName(s->who.role)}});
}

// What a client may do: watchers send nothing on, operators no power.
bool MayType(rfbClientPtr cl) {
    ClientState* s = StateOf(cl);
    if (s == nullptr) return false;
    s->lastInputMs = NowMs();
    return s->who.role >= Role::Operate;
}


// What the thread calling rfbNewClient knows of the client, for the new-client hook that
// LibVNCServer calls on that same thread.
struct Handoff {
    std::string address;
    bool viewOnly = false;
    bool attempt = false;
    const Person* who = nullptr;  // admitted already (no VNC password asked)
    bool authenticated = false;   // our handshake is done (or the person admitted)
};
thread_local Handoff* t_handoff = nullptr;

const char kAccount[] = "vnc";  // one account: VNC passwords name no user

}  // namespace

// Declared ahead because Gone compares against its address, while its definition needs the hooks
// of this struct.
extern rfbProtocolExtension qemuExtension;

// The C hooks LibVNCServer calls, on the thread inside rfbProcessEvents.
struct FrontendHooks {
    static VncFrontend* Of(rfbClientPtr cl) { return static_cast<VncFrontend*>(cl->screen->screenData); }

    static void Send(VncFrontend* f, const std::vector<KeyEvent>& events) {
        for (const KeyEvent& e : events) f->sink_.key(e.usage, e.down);
    }

    static void Gone(rfbClientPtr cl) {
        ClientState* s = StateOf(cl);
        if (s == nullptr) return;
        Send(s->frontend, s->keys.releaseAll());
        // LibVNCServer 0.9.14 frees neither a WebSocket client's context nor an extension's
        // record when the client goes (rfbDisableExtension frees only its data; ours has none).
        std::free(cl->wsctx);
        cl->wsctx = nullptr;
        for (rfbExtensionData** e = &cl->extensions; *e != nullptr; e = &(*e)->next)
            if ((*e)->extension == &qemuExtension) {
                rfbExtensionData* mine = *e;
                *e = mine->next;
                std::free(mine);
                break;
            }
        if (s->counted) s->frontend->clients_--, s->frontend->clientsChanged();
        if (s->opened && s->keysPending.load() > 0)
            Audit("typed", s->who.name, s->address, {{"keys", (long long)s->keysPending.exchange(0)}});
        if (s->opened)
            Audit("console-close", s->who.name, s->address,
                  {{"role", RoleName(s->who.role)}, {"keys", (long long)s->keysTotal.load()}});
        if (s->attempt) s->frontend->throttle_.end(s->address, kAccount, AuthThrottle::Outcome::Abandoned);
        if (s->updates > 0)
            std::fprintf(stderr, "corvane-gateway: client %s left (%llu updates, %llu shared with other clients)\n",
                         s->address.c_str(), static_cast<unsigned long long>(s->updates),
                         static_cast<unsigned long long>(s->reused));
        else
            std::fprintf(stderr, "corvane-gateway: client %s left\n", s->address.c_str());
        delete s;
        cl->clientData = nullptr;
    }

    static enum rfbNewClientAction NewClient(rfbClientPtr cl) {
        auto* s = new ClientState();
        s->frontend = Of(cl);
        s->counted = true;
        s->sizeGeneration = s->frontend->sizeGeneration_;
        s->frontend->clients_++;
        s->frontend->clientsChanged();
        cl->clientGoneHook = Gone;
        if (s->frontend->shared_ != nullptr) cl->clientFramebufferUpdateRequestHook = UpdateRequest;
        // The role decides what goes on (the hooks), never LibVNCServer's view-only flag:
        // a watcher's input still counts as activity against the idle time-out.
        s->who.role = s->frontend->options_.power ? Role::Power : Role::Operate;
        if (t_handoff != nullptr) {
            s->address = t_handoff->address;
            s->attempt = t_handoff->attempt;
            if (t_handoff->viewOnly) s->who.role = Role::View;
            if (t_handoff->who != nullptr) {
                s->who = *t_handoff->who;
                // LibVNCServer offers security type None to a "reverse" connection: the
                // person has logged in already, so the page asks for no password.
                cl->reverseConnection = TRUE;
            }
            if (t_handoff->authenticated) Opened(s);
        } else {
            s->address = cl->host ? cl->host : "";
        }
        // The housekeeping finds the client in the list already: it sees the state whole.
        cl->clientData = s;
        std::fprintf(stderr, "corvane-gateway: client %s connected%s%s (%s)\n", s->address.c_str(),
                     s->who.name.empty() ? "" : " as ", s->who.name.c_str(), RoleName(s->who.role));
        // Its threads start once the caller has finished handing it over.
        return RFB_CLIENT_ON_HOLD;
    }

    // A WebSocket client's answer to LibVNCServer's challenge (plain RFB clients are
    // authenticated before LibVNCServer sees them).
    static rfbBool CheckPassword(rfbClientPtr cl, const char* response, int len) {
        VncFrontend* f = Of(cl);
        ClientState* s = StateOf(cl);
        if (s == nullptr) return FALSE;
        bool full = false, view = false;
        if (len == 16) {
            RfbHandshake::Passwords pw{f->options_.passwords, f->options_.viewOnlyPasswords};
            RfbHandshake::Check(pw, cl->authChallenge, reinterpret_cast<const uint8_t*>(response), full, view);
        }
        bool ok = full || view;
        if (view && !full) s->who.role = Role::View;
        if (ok) Opened(s);
        if (s->attempt) {
            f->throttle_.end(s->address, kAccount, ok ? AuthThrottle::Outcome::Right : AuthThrottle::Outcome::Wrong);
            s->attempt = false;
        }
        if (!ok) {
            std::fprintf(stderr, "corvane-gateway: client %s failed authentication\n", s->address.c_str());
            Audit("login-failed", "", s->address, {{"reason", "wrong VNC password"}});
        }
        return ok ? TRUE : FALSE;
    }

    static void Key(rfbBool down, rfbKeySym keysym, rfbClientPtr cl) {
        ClientState* s = StateOf(cl);
        if (!MayType(cl)) return;
        if (down) {
            s->keysPending++;
            s->keysTotal++;
            s->lastKeyMs = NowMs();
        }
        Send(s->frontend, s->keys.keysym(keysym, down != 0));
    }

    static void Pointer(int mask, int x, int y, rfbClientPtr cl) {
        VncFrontend* f = Of(cl);
        if (!MayType(cl)) return;
        // Coordinates beyond the picture (a client with a stale size) stop at its edge.
        x = std::max(0, std::min(x, f->width_ - 1));
        y = std::max(0, std::min(y, f->height_ - 1));
        f->sink_.pointer(x, y, mask & 0xFF);
        rfbDefaultPtrAddEvent(mask, x, y, cl);
    }

    static void CutText(char* text, int len, rfbClientPtr cl) {
        ClientState* s = StateOf(cl);
        if (!MayType(cl) || !s->frontend->options_.pasteAsKeys || len <= 0) return;
        size_t n = std::min(size_t(len), kMaxPasteChars);
        Audit("clipboard", s->who.name, s->address, {{"chars", n}});
        for (size_t i = 0; i < n; i++) {
            unsigned char ch = static_cast<unsigned char>(text[i]);
            uint32_t keysym = ch == '\n' ? 0xFF0D : ch == '\t' ? 0xFF09 : ch;
            if (keysym < 0x20 && keysym != 0xFF0D && keysym != 0xFF09) continue;
            if (ch == '\r') continue;
            Send(s->frontend, s->keys.keysym(keysym, true));
            Send(s->frontend, s->keys.keysym(keysym, false));
        }
    }

    // At the start of each update on the client's output thread: clients of one encoding
    // and format get it from one shared encoding.
    static void Display(rfbClientPtr cl) {
        VncFrontend* f = Of(cl);
        ClientState* s = StateOf(cl);
        if (f->shared_ == nullptr || s == nullptr) return;
        SharedEncoder::Served r = f->shared_->send(cl, s->link, f->cursorShown_.load());
        if (r != SharedEncoder::Served::Nothing) s->updates++;
        if (r == SharedEncoder::Served::Reused) s->reused++;
    }

    static void DisplayFinished(rfbClientPtr cl, int) {
        if (ClientState* s = StateOf(cl)) SharedEncoder::finished(cl, s->link);
    }

    static void UpdateRequest(rfbClientPtr cl, rfbFramebufferUpdateRequestMsg* m) {
        if (ClientState* s = StateOf(cl)) SharedEncoder::request(cl, s->link, m);
    }

    static rfbBool Xvp(rfbClientPtr cl, uint8_t version, uint8_t code) {
        ClientState* s = StateOf(cl);
        if (s == nullptr || version != 1) return FALSE;
        VncFrontend* f = Of(cl);
        s->lastInputMs = NowMs();
        const char* name = code == rfbXvp_Shutdown ? "soft-off"
                           : code == rfbXvp_Reboot ? "reboot"
                           : code == rfbXvp_Reset  ? "reset"
                                                   : nullptr;
        if (name == nullptr) return FALSE;
        if (s->who.role != Role::Power) {
            Audit("power", s->who.name, s->address,
                  {{"action", name}, {"result", std::string("refused: role ") + RoleName(s->who.role)}});
            std::fprintf(stderr, "corvane-gateway: client %s refused power action %d: role %s\n", s->address.c_str(),
                         int(code), RoleName(s->who.role));
            return FALSE;  // the client is told it failed
        }
        bool sent = f->sink_.power(code == rfbXvp_Shutdown ? PowerAction::SoftOff : PowerAction::Reset);
        Audit("power", s->who.name, s->address, {{"action", name}, {"result", sent ? "sent" : "no BMC session"}});
        std::fprintf(stderr, "corvane-gateway: client %s asked for power action %d\n", s->address.c_str(), int(code));
        return sent ? TRUE : FALSE;
    }

    // The QEMU extended key event: the client says which key position it pressed.
    static rfbBool EnableQemuKeys(rfbClientPtr cl, void** data, int encoding) {
        if (encoding != kQemuKeyEncoding) return FALSE;
        // Acknowledged by an empty rectangle of that encoding.
        unsigned char msg[16] = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFE, 0xFE};
        // The client's output thread writes updates at the same time: one writer at a time.
        LOCK(cl->sendMutex);
        int w = rfbWriteExact(cl, reinterpret_cast<char*>(msg), sizeof msg);
        UNLOCK(cl->sendMutex);
        if (w < 0) rfbCloseClient(cl);
        return TRUE;
    }

    static rfbBool QemuMessage(rfbClientPtr cl, void*, const rfbClientToServerMsg* m) {
        if (m->type != kQemuMessage) return FALSE;
        unsigned char b[11];
        int n = rfbReadExact(cl, reinterpret_cast<char*>(b), sizeof b);
        if (n <= 0) {
            rfbCloseClient(cl);
            return TRUE;
        }
        if (b[0] != 0) return FALSE;  // another QEMU message: not understood, the client goes
        ClientState* s = StateOf(cl);
        if (!MayType(cl)) return TRUE;
        bool down = (b[1] << 8 | b[2]) != 0;
        if (down) {
            s->keysPending++;
            s->keysTotal++;
            s->lastKeyMs = NowMs();
        }
        uint32_t keysym = uint32_t(b[3]) << 24 | uint32_t(b[4]) << 16 | uint32_t(b[5]) << 8 | b[6];
        uint32_t code = uint32_t(b[7]) << 24 | uint32_t(b[8]) << 16 | uint32_t(b[9]) << 8 | b[10];
        Send(s->frontend, s->keys.scanCode(code, keysym, down));
        return TRUE;
    }
};

namespace {

// The list ends with 0, which LibVNCServer takes as its end.
int qemuEncodings[] = {kQemuKeyEncoding, 0};

}  // namespace

rfbProtocolExtension qemuExtension = {
    nullptr, nullptr, qemuEncodings, FrontendHooks::EnableQemuKeys, FrontendHooks::QemuMessage, nullptr,
    nullptr, nullptr, nullptr,
};

namespace {

// Builds a cursor in LibVNCServer's form: a colour picture in the server's pixel format, and
// one-bit source and mask planes. The memory comes from calloc because the cleanup flags make the
// library free it. rs, gs and bs must be the screen's current shifts.
rfbCursorPtr MakeCursor(rfbScreenInfoPtr screen, const CursorImage& c, int rs, int gs, int bs) {
    int w = c.width, h = c.height;
    bool empty = w <= 0 || h <= 0 || c.argb.size() < size_t(w) * h;
    // LibVNCServer gets a 1x1 cursor whose mask stays zero, so nothing is drawn for a hidden
    // cursor.
    if (empty) w = h = 1;
    auto* cur = static_cast<rfbCursorPtr>(std::calloc(1, sizeof(rfbCursor)));
    // Eight pixels share a byte and each row starts on a new one: a 9-pixel row takes 2 bytes, and
    // its last pixel is bit 0x80 of the second.
    int rowBytes = (w + 7) / 8;
    cur->width = uint16_t(w);
    cur->height = uint16_t(h);
    cur->source = static_cast<unsigned char*>(std::calloc(size_t(rowBytes) * h, 1));
    cur->mask = static_cast<unsigned char*>(std::calloc(size_t(rowBytes) * h, 1));
    cur->richSource = static_cast<unsigned char*>(std::calloc(size_t(w) * h, 4));
    cur->cleanup = cur->cleanupSource = cur->cleanupMask = cur->cleanupRichSource = TRUE;
    cur->foreRed = cur->foreGreen = cur->foreBlue = 0xFFFF;
    if (!empty) {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                uint32_t p = c.argb[size_t(y) * w + x];
                uint32_t a = p >> 24, r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
                uint32_t px = r << rs | g << gs | b << bs;
                std::memcpy(cur->richSource + (size_t(y) * w + x) * 4, &px, 4);
                // The mask has no partial opacity, so half and above counts as solid. The shade of
                // 160 that reportCursor gives inverting pixels is therefore shown.
                if (a >= 128) cur->mask[y * rowBytes + x / 8] |= uint8_t(0x80 >> (x % 8));
                // For clients that take only two colours: a sum of 384, an average of 128, is
                // where a pixel turns from the black background to the white foreground.
                if (r + g + b >= 384) cur->source[y * rowBytes + x / 8] |= uint8_t(0x80 >> (x % 8));
            }
    }
    (void)screen;
    return cur;
}

}  // namespace

VncFrontend::VncFrontend(const Options& options, InputSink& sink) : options_(options), sink_(sink) {
    static bool registered = false;
    if (!registered) {
        rfbRegisterProtocolExtension(&qemuExtension);
        registered = true;
    }
    // A client that stops reading holds its own output thread at most this long before it
    // is dropped; nobody else waits for it.
    rfbMaxClientWait = 5000;
    int argc = 1;
    char name[] = "corvane-gateway";
    char* argv[] = {name, nullptr};
    width_ = 640;
    height_ = 480;
    capacity_ = kMinCapacity;  // untouched pages cost no memory
    fb_ = static_cast<unsigned char*>(std::calloc(capacity_, 1));
    screen_ = rfbGetScreen(&argc, argv, width_, height_, 8, 3, 4);
    screen_->frameBuffer = reinterpret_cast<char*>(fb_);
    screen_->desktopName = options_.desktopName.c_str();
    screen_->screenData = this;
    // Connections come sorted from our own listener; LibVNCServer listens on nothing.
    screen_->port = 0;
    screen_->ipv6port = 0;
    screen_->autoPort = FALSE;
    screen_->httpPort = 0;
    screen_->http6Port = 0;
    screen_->httpDir = nullptr;
    screen_->alwaysShared = TRUE;
    // A client's output thread naps this long (ms) while its client is not yet logged in,
    // and before each update: 0 would spin.
    screen_->deferUpdateTime = 1;
    screen_->permitFileTransfer = FALSE;
    screen_->newClientHook = FrontendHooks::NewClient;
    const char* perClient = std::getenv("CORVANE_GATEWAY_ENCODE_PER_CLIENT");
    if (perClient == nullptr || std::strcmp(perClient, "1") != 0) {
        shared_ = std::make_unique<SharedEncoder>(screen_);
        screen_->displayHook = FrontendHooks::Display;
        screen_->displayFinishedHook = FrontendHooks::DisplayFinished;
    }
    screen_->kbdAddEvent = FrontendHooks::Key;
    screen_->ptrAddEvent = FrontendHooks::Pointer;
    screen_->setXCutText = FrontendHooks::CutText;
    // Without the hook LibVNCServer neither offers XVP nor acts on a client's request.
    if (options_.power) screen_->xvpHook = FrontendHooks::Xvp;
    // A list makes LibVNCServer offer VNC authentication; it stays empty, as the passwords
    // stay masked here and CheckPassword answers for them.
    static char* noPasswords[] = {nullptr};
    screen_->authPasswdData = noPasswords;
    screen_->passwordCheck = FrontendHooks::CheckPassword;
    rShift_ = screen_->serverFormat.redShift;
    gShift_ = screen_->serverFormat.greenShift;
    bShift_ = screen_->serverFormat.blueShift;
    rfbInitServer(screen_);
    // Per-client threads without LibVNCServer's own listener (we accept and sort).
    screen_->backgroundLoop = TRUE;
    rfbSetCursor(screen_, MakeCursor(screen_, CursorImage{}, rShift_, gShift_, bShift_));
}

VncFrontend::~VncFrontend() {
    dropAll();
    // No listener thread of LibVNCServer's to stop: it never started one.
    screen_->backgroundLoop = FALSE;
    rfbShutdownServer(screen_, TRUE);
    shared_.reset();
    rfbScreenCleanup(screen_);
    std::free(fb_);
    for (auto& g : graveyard_) std::free(g.first);
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStepMs[] = {5000, 5000, 30000};  // version, security type, the challenge's answer
constexpr int kVersionAndTypeMs = 5000;         // the first two together

void SetNonBlocking(int fd) {
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

bool ReadWithin(int fd, void* buf, size_t n, Clock::time_point deadline) {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        ssize_t r = ::recv(fd, p, n, 0);
        if (r > 0) {
            p += r;
            n -= size_t(r);
            continue;
        }
        if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd pf{fd, POLLIN, 0};
        if (::poll(&pf, 1, int(left)) <= 0) return false;
    }
    return true;
}

// The same through TLS on a non-blocking socket.
bool SslWithin(SSL* ssl, int fd, Clock::time_point deadline, const std::function<int()>& step) {
    for (;;) {
        int r = step();
        if (r > 0) return true;
        int e = SSL_get_error(ssl, r);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd pf{fd, short(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        if (left <= 0 || ::poll(&pf, 1, int(left)) <= 0) return false;
    }
}

bool SslReadWithin(SSL* ssl, int fd, void* buf, size_t n, Clock::time_point deadline) {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        int got = 0;
        if (!SslWithin(ssl, fd, deadline, [&] { return got = SSL_read(ssl, p, int(n)); })) return false;
        p += got;
        n -= size_t(got);
    }
    return true;
}

bool SslWriteWithin(SSL* ssl, int fd, const void* buf, size_t n, Clock::time_point deadline) {
    auto* p = static_cast<const char*>(buf);
    while (n > 0) {
        int put = 0;
        if (!SslWithin(ssl, fd, deadline, [&] { return put = SSL_write(ssl, p, int(n)); })) return false;
        p += put;
        n -= size_t(put);
    }
    return true;
}

bool WriteWithin(int fd, const void* buf, size_t n, Clock::time_point deadline) {
    auto* p = static_cast<const char*>(buf);
    while (n > 0) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w > 0) {
            p += w;
            n -= size_t(w);
            continue;
        }
        if (w == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd pf{fd, POLLOUT, 0};
        if (::poll(&pf, 1, int(left)) <= 0) return false;
    }
    return true;
}

}  // namespace

void VncFrontend::serveRfb(int fd, const std::string& peer, int relayPort) {
    (void)relayPort;
    if (clients_.load() + starting_.load() >= options_.maxClients) {
        std::fprintf(stderr, "corvane-gateway: client %s refused: %d clients already\n", peer.c_str(),
                     options_.maxClients);
        ::close(fd);
        return;
    }
    SetNonBlocking(fd);
    auto begin = Clock::now();
    auto early = begin + std::chrono::milliseconds(kVersionAndTypeMs);
    Clock::time_point stepEnd = early;
    Clock::time_point responseEnd{};
    SSL* ssl = nullptr;
    auto deadlineFor = [&](int step) {
        if (step != RfbHandshake::kResponse)
            return std::min(early, Clock::now() + std::chrono::milliseconds(kStepMs[step]));
        if (responseEnd == Clock::time_point{}) responseEnd = Clock::now() + std::chrono::milliseconds(kStepMs[step]);
        return responseEnd;
    };
    RfbHandshake hs(
        [&](void* buf, size_t n, int step) {
            stepEnd = deadlineFor(step);
            return ssl != nullptr ? SslReadWithin(ssl, fd, buf, n, stepEnd) : ReadWithin(fd, buf, n, stepEnd);
        },
        [&](const void* buf, size_t n) {
            auto d = std::max(stepEnd, Clock::now() + std::chrono::seconds(2));
            return ssl != nullptr ? SslWriteWithin(ssl, fd, buf, n, d) : WriteWithin(fd, buf, n, d);
        });
    if (tls_ != nullptr)
        hs.setStartTls([&] {
            ssl = tls_->newSession(fd);
            if (ssl == nullptr) return false;
            auto d = deadlineFor(RfbHandshake::kResponse);
            for (;;) {
                int r = SSL_accept(ssl);
                if (r == 1) return true;
                int e = SSL_get_error(ssl, r);
                if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return false;
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(d - Clock::now()).count();
                pollfd pf{fd, short(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
                if (left <= 0 || ::poll(&pf, 1, int(left)) <= 0) return false;
            }
        });
    RfbHandshake::Passwords pw{options_.passwords, options_.viewOnlyPasswords, options_.tlsUser, options_.tlsPassword};
    bool nameWaits = false;
    if (options_.person)
        // A person's name counts its failures as on the log-in page, in all addresses.
        pw.person = [&](const std::string& user, const std::string& pass) {
            std::string account = "person:" + user.substr(0, 64);
            if (throttle_.nameWait(peer, account).count() > 0) {
                nameWaits = true;
                return -1;
            }
            int role = options_.person(user, pass);
            throttle_.nameResult(account, role < 0);
            return role;
        };
    uint8_t challenge[16];
    rfbRandomBytes(challenge);
    bool counted = false;
    int waitS = 0;
    RfbHandshake::Result r = hs.run(
        pw, challenge,
        [&] {
            auto wait = throttle_.begin(peer, kAccount);
            if (wait.count() > 0) {
                waitS = int((wait.count() + 999) / 1000);
                return waitS;
            }
            counted = true;
            return 0;
        },
        [&](RfbHandshake::Outcome o) {
            AuthThrottle::Outcome t = o == RfbHandshake::Outcome::Right   ? AuthThrottle::Outcome::Right
                                      : o == RfbHandshake::Outcome::Wrong ? AuthThrottle::Outcome::Wrong
                                                                          : AuthThrottle::Outcome::Abandoned;
            throttle_.end(peer, kAccount, t);
        });
    (void)counted;
    if (r != RfbHandshake::Result::Full && r != RfbHandshake::Result::ViewOnly) {
        if (r == RfbHandshake::Result::Throttled)
            std::fprintf(stderr, "corvane-gateway: client %s refused for %d s: too many failed log-ins\n", peer.c_str(),
                         waitS);
        else if (r == RfbHandshake::Result::Failed) {
            std::fprintf(stderr, "corvane-gateway: client %s failed authentication\n", peer.c_str());
            Audit("login-failed", hs.user(), peer, {{"reason", nameWaits ? "throttled" : "wrong VNC credentials"}});
        } else
            std::fprintf(stderr, "corvane-gateway: client %s %s\n", peer.c_str(), HandshakeResultText(r));
        if (ssl != nullptr) SSL_free(ssl);
        ::close(fd);
        return;
    }
    if (ssl == nullptr) {
        if (!start(fd, peer, relayPort, r == RfbHandshake::Result::ViewOnly, false, hs.minor())) ::close(fd);
        return;
    }
    Person who;
    who.name = hs.user();
    who.role = Role(std::max(0, std::min(2, hs.role())));
    bool byPerson = hs.role() >= 0;
    if (byPerson) Audit("login", who.name, peer, {{"role", RoleName(who.role)}, {"by", "VeNCrypt"}});
    std::fprintf(stderr, "corvane-gateway: client %s logged in over TLS as %s\n", peer.c_str(), hs.user().c_str());
    // Over TLS: LibVNCServer gets the plain end of a socket pair, a thread of the client's
    // own copies between the two.
    int sp[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp) != 0) {
        SSL_free(ssl);
        ::close(fd);
        return;
    }
    SetNonBlocking(sp[1]);
    int fl = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    if (!start(sp[1], peer, relayPort, false, false, hs.minor(), byPerson ? &who : nullptr)) {
        ::close(sp[1]);
        ::close(sp[0]);
        SSL_free(ssl);
        ::close(fd);
        return;
    }
    try {
        std::thread([ssl, fd, plain = sp[0]] {
            TlsTerminator::Relay(ssl, fd, plain);
            SSL_free(ssl);
            ::close(plain);
            ::close(fd);
        }).detach();
    } catch (const std::system_error&) {
        SSL_free(ssl);
        ::close(sp[0]);
        ::close(fd);
    }
}

void VncFrontend::addWebSocket(int fd, const std::string& peer, int relayPort, const Person& who) {
    if (clients_.load() + starting_.load() >= options_.maxClients) {
        static const char busy[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        ssize_t w = ::send(fd, busy, sizeof busy - 1, MSG_NOSIGNAL);
        (void)w;
        std::fprintf(stderr, "corvane-gateway: client %s refused: %d clients already\n", peer.c_str(),
                     options_.maxClients);
        ::close(fd);
        return;
    }
    if (!start(fd, peer, relayPort, false, false, 0, &who)) ::close(fd);
}

void VncFrontend::addWebSocket(int fd, const std::string& peer, int relayPort) {
    if (clients_.load() + starting_.load() >= options_.maxClients) {
        static const char busy[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        ssize_t w = ::send(fd, busy, sizeof busy - 1, MSG_NOSIGNAL);
        (void)w;
        ::close(fd);
        return;
    }
    auto wait = throttle_.begin(peer, kAccount);
    if (wait.count() > 0) {
        std::string s = std::to_string((wait.count() + 999) / 1000);
        std::string resp = "HTTP/1.1 429 Too Many Requests\r\nRetry-After: " + s +
                           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        ssize_t w = ::send(fd, resp.data(), resp.size(), MSG_NOSIGNAL);
        (void)w;
        std::fprintf(stderr, "corvane-gateway: client %s refused for %s s: too many failed log-ins\n", peer.c_str(),
                     s.c_str());
        ::close(fd);
        return;
    }
    if (!start(fd, peer, relayPort, false, true, 0)) {
        throttle_.end(peer, kAccount, AuthThrottle::Outcome::Abandoned);
        ::close(fd);
    }
}

// minor 0: LibVNCServer does the whole handshake (a WebSocket); else the client has
// authenticated with us and LibVNCServer takes over at its initialisation message.
bool VncFrontend::start(int fd, const std::string& peer, int relayPort, bool viewOnly, bool attempt, int minor,
                        const Person* who) {
    (void)relayPort;
    if (fd >= FD_SETSIZE) return false;  // LibVNCServer's client threads select() on it
    starting_++;
    Handoff h{peer, viewOnly, attempt, who, minor != 0 || who != nullptr};
    t_handoff = &h;
    rfbClientPtr cl = nullptr;
    if (minor == 0) {
        cl = rfbNewClient(screen_, fd);  // reads and answers the upgrade request, on this thread
    } else {
        // LibVNCServer greets every new client and waits for its version: let it greet a
        // socket pair that already holds the answer, then give it the client's own socket
        // in the state our handshake left it.
        int sp[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp) == 0) {
            if (sp[1] < FD_SETSIZE && ::write(sp[0], "RFB 003.008\n", 12) == 12) {
                std::lock_guard<std::mutex> g(mu_);
                cl = rfbNewClient(screen_, sp[1]);
                if (cl != nullptr) {
                    FD_CLR(sp[1], &screen_->allFds);
                    cl->sock = fd;
                    FD_SET(fd, &screen_->allFds);
                    if (fd > screen_->maxFd) screen_->maxFd = fd;
                    cl->state = rfbClientRec::RFB_INITIALISATION;
                    cl->protocolMajorVersion = 3;
                    cl->protocolMinorVersion = minor;
                    std::free(cl->host);
                    cl->host = strdup(peer.c_str());
                    int one = 1;
                    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                }
            }
            ::close(sp[0]);
            ::close(sp[1]);
        }
    }
    t_handoff = nullptr;
    starting_--;
    if (cl == nullptr) return minor == 0;  // LibVNCServer closed a refused WebSocket itself
    // rfbCloseClient frees the upgrade's path without clearing it, and a WebSocket client's
    // input and output threads can both close it when it goes mid-update: a double free.
    // Nothing reads the path after the upgrade.
    std::free(cl->wspath);
    cl->wspath = nullptr;
    rfbStartOnHoldClient(cl);
    return true;
}

void VncFrontend::wake() {
    std::lock_guard<std::mutex> g(wakeMu_);
    woken_ = true;
    wakeCv_.notify_all();
}

void VncFrontend::run(const std::atomic<bool>& stop) {
    while (!stop.load()) {
        {
            std::unique_lock<std::mutex> g(wakeMu_);
            // With no client there is nothing to keep; an idle console wakes seldom (wake() and
            // a stop come at once either way).
            int ms = clients_.load() + starting_.load() > 0 ? 200 : 1000;
            wakeCv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return woken_ || stop.load(); });
            woken_ = false;
        }
        {
            std::lock_guard<std::mutex> g(mu_);
            tellNewSizeLocked();
            auto now = std::chrono::steady_clock::now();
            while (!graveyard_.empty() && now - graveyard_.front().second > std::chrono::seconds(10)) {
                std::free(graveyard_.front().first);
                graveyard_.pop_front();
            }
        }
        cutSlowStarters();
        houseKeepClients();
    }
}

// Typing is audited in bursts (the count of keys, never which), and clients without input
// for the idle time are cut off.
void VncFrontend::houseKeepClients() {
    long long now = NowMs();
    rfbClientIteratorPtr it = rfbGetClientIterator(screen_);
    while (rfbClientPtr cl = rfbClientIteratorNext(it)) {
        ClientState* s = StateOf(cl);
        if (s == nullptr || !s->opened || cl->sock == RFB_INVALID_SOCKET) continue;
        if (s->keysPending.load() > 0 && now - s->lastKeyMs.load() > 2000)
            Audit("typed", s->who.name, s->address, {{"keys", (long long)s->keysPending.exchange(0)}});
        if (!s->who.session.empty() && !s->who.viaFront && options_.sessionAlive && !s->cut.load() &&
            !options_.sessionAlive(s->who.session)) {
            s->cut = true;  // told once
            Audit("session-ended", s->who.name, s->address, {{"reason", "log-in expired"}});
            ::shutdown(cl->sock, SHUT_RDWR);
            continue;
        }
        if (options_.idleSeconds > 0 && now - s->lastInputMs.load() > options_.idleSeconds * 1000LL) {
            s->lastInputMs = now;  // told once
            std::fprintf(stderr, "corvane-gateway: client %s cut off: no input for %d s\n", s->address.c_str(),
                         options_.idleSeconds);
            Audit("session-ended", s->who.name, s->address, {{"reason", "idle"}});
            ::shutdown(cl->sock, SHUT_RDWR);
        }
    }
    rfbReleaseClientIterator(it);
}

std::vector<VncFrontend::Watcher> VncFrontend::watchers() {
    std::vector<Watcher> out;
    rfbClientIteratorPtr it = rfbGetClientIterator(screen_);
    while (rfbClientPtr cl = rfbClientIteratorNext(it)) {
        ClientState* s = StateOf(cl);
        if (s != nullptr && s->opened && cl->sock != RFB_INVALID_SOCKET)
            out.push_back(Watcher{s->who.name, s->who.role, s->address});
    }
    rfbReleaseClientIterator(it);
    return out;
}

int VncFrontend::endPerson(const std::string& name, int maxRole) {
    int n = 0;
    rfbClientIteratorPtr it = rfbGetClientIterator(screen_);
    while (rfbClientPtr cl = rfbClientIteratorNext(it)) {
        ClientState* s = StateOf(cl);
        if (s == nullptr || !s->opened.load() || s->who.name != name || int(s->who.role) <= maxRole ||
            cl->sock == RFB_INVALID_SOCKET)
            continue;
        Audit("session-ended", name, s->address,
              {{"reason",
                maxRole < 0 ? "account removed" : std::string("role lowered to ") + RoleName(Role(maxRole))}});
        ::shutdown(cl->sock, SHUT_RDWR);
        n++;
    }
    rfbReleaseClientIterator(it);
    return n;
}

int VncFrontend::endSession(const std::string& session) {
    int n = 0;
    if (session.empty()) return 0;
    rfbClientIteratorPtr it = rfbGetClientIterator(screen_);
    while (rfbClientPtr cl = rfbClientIteratorNext(it)) {
        ClientState* s = StateOf(cl);
        if (s == nullptr || !s->opened.load() || s->who.session != session || cl->sock == RFB_INVALID_SOCKET) continue;
        ::shutdown(cl->sock, SHUT_RDWR);
        n++;
    }
    rfbReleaseClientIterator(it);
    return n;
}

// A WebSocket client that has not logged in within kPreAuthSeconds is cut off (its own
// thread then ends it).
void VncFrontend::cutSlowStarters() {
    auto now = Clock::now();
    rfbClientIteratorPtr it = rfbGetClientIterator(screen_);
    while (rfbClientPtr cl = rfbClientIteratorNext(it)) {
        ClientState* s = StateOf(cl);
        if (s == nullptr || cl->state == rfbClientRec::RFB_NORMAL || cl->sock == RFB_INVALID_SOCKET) continue;
        if (now - s->since > std::chrono::seconds(kPreAuthSeconds)) ::shutdown(cl->sock, SHUT_RDWR);
    }
    rfbReleaseClientIterator(it);
}

void VncFrontend::dropAll() {
    rfbClientIteratorPtr it = rfbGetClientIterator(screen_);
    while (rfbClientPtr cl = rfbClientIteratorNext(it))
        if (cl->sock != RFB_INVALID_SOCKET) ::shutdown(cl->sock, SHUT_RDWR);
    rfbReleaseClientIterator(it);
    for (int i = 0; i < 100 && clients_.load() > 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// LibVNCServer tells a new size only to clients that have already asked for size changes;
// one that was connecting meanwhile would keep the old size for good.
void VncFrontend::tellNewSizeLocked() {
    rfbClientIteratorPtr it = rfbGetClientIterator(screen_);
    while (rfbClientPtr cl = rfbClientIteratorNext(it)) {
        ClientState* s = StateOf(cl);
        if (s == nullptr || s->sizeGeneration == sizeGeneration_ || cl->state != rfbClientRec::RFB_NORMAL ||
            !cl->useNewFBSize)
            continue;
        LOCK(cl->updateMutex);
        cl->newFBSizePending = TRUE;
        TSIGNAL(cl->updateCond);
        UNLOCK(cl->updateMutex);
        s->sizeGeneration = sizeGeneration_;
    }
    rfbReleaseClientIterator(it);
}

void VncFrontend::resizeLocked(int w, int h) {
    if (w == width_ && h == height_) return;
    capacity_ = std::max(capacity_, size_t(w) * h * 4);
    auto* nb = static_cast<unsigned char*>(std::calloc(capacity_, 1));
    rfbNewFramebuffer(screen_, reinterpret_cast<char*>(nb), w, h, 8, 3, 4);
    sizeGeneration_++;
    rfbClientIteratorPtr it = rfbGetClientIterator(screen_);
    while (rfbClientPtr cl = rfbClientIteratorNext(it))
        if (ClientState* s = StateOf(cl))
            if (cl->useNewFBSize) s->sizeGeneration = sizeGeneration_;  // told by rfbNewFramebuffer
    rfbReleaseClientIterator(it);
    // Output threads may still be sending from the old buffer, reading the screen's new
    // size as they go: it lives on a while, and no buffer is smaller than one before it.
    graveyard_.push_back({fb_, std::chrono::steady_clock::now()});
    fb_ = nb;
    width_ = w;
    height_ = h;
    rShift_ = screen_->serverFormat.redShift;
    gShift_ = screen_->serverFormat.greenShift;
    bShift_ = screen_->serverFormat.blueShift;
}

// Pixels only; markLocked tells the clients, after the shared encoder has counted them.
bool VncFrontend::copyLocked(const FrameView& f, Rect& r) {
    if (r.x < 0) r.w += r.x, r.x = 0;
    if (r.y < 0) r.h += r.y, r.y = 0;
    r.w = std::min(r.w, std::min(width_, f.width) - r.x);
    r.h = std::min(r.h, std::min(height_, f.height) - r.y);
    if (r.w <= 0 || r.h <= 0 || f.pixels == nullptr) return false;
    // Source bytes of blue, green and red in a pixel.
    int bi = f.order == PixelOrder::XBGR ? 1 : 0;
    const int rs = rShift_, gs = gShift_, bs = bShift_;
    for (int y = r.y; y < r.y + r.h; y++) {
        const unsigned char* s = f.pixels + size_t(y) * f.stride + size_t(r.x) * 4 + bi;
        uint32_t* d = reinterpret_cast<uint32_t*>(fb_) + size_t(y) * width_ + r.x;
        for (int x = 0; x < r.w; x++, s += 4) d[x] = uint32_t(s[2]) << rs | uint32_t(s[1]) << gs | uint32_t(s[0]) << bs;
    }
    return true;
}

// A client's update reads the change counter after taking its region, so an encoding
// shared from the counter's value holds every change marked in that region.
void VncFrontend::markLocked(const std::vector<Rect>& rects) {
    if (rects.empty()) return;
    if (shared_ != nullptr) shared_->advance();
    for (const Rect& r : rects) rfbMarkRectAsModified(screen_, r.x, r.y, r.x + r.w, r.y + r.h);
}

void VncFrontend::resized(const FrameView& f) {
    {
        std::lock_guard<std::mutex> g(mu_);
        resizeLocked(f.width, f.height);
        Rect r{0, 0, f.width, f.height};
        if (copyLocked(f, r)) markLocked({r});
    }
    wake();
}

void VncFrontend::changed(const FrameView& f, const std::vector<Rect>& rects) {
    {
        std::lock_guard<std::mutex> g(mu_);
        std::vector<Rect> done;
        if (f.width != width_ || f.height != height_) {
            resizeLocked(f.width, f.height);
            Rect r{0, 0, f.width, f.height};
            if (copyLocked(f, r)) done.push_back(r);
        } else {
            for (Rect r : rects)
                if (copyLocked(f, r)) done.push_back(r);
        }
        markLocked(done);
    }
    wake();
}

void VncFrontend::cursor(const CursorImage& c) {
    {
        std::lock_guard<std::mutex> g(mu_);
        cursorShown_ = c.width > 0 && c.height > 0 && c.argb.size() >= size_t(c.width) * c.height;
        rfbSetCursor(screen_, MakeCursor(screen_, c, rShift_, gShift_, bShift_));
    }
    wake();
}

void VncFrontend::banner(const std::string& text) {
    if (text.empty()) return;
    {
        std::lock_guard<std::mutex> lock(mu_);
        int scale = std::max(1, std::min(4, width_ / int(text.size() * 6 + 12)));
        int tw = int(text.size()) * 6 * scale, th = bmcsim::kGlyphH * scale;
        int bw = std::min(width_, tw + 8 * scale), bh = std::min(height_, th + 8 * scale);
        int bx = (width_ - bw) / 2, by = (height_ - bh) / 2;
        uint32_t* px = reinterpret_cast<uint32_t*>(fb_);
        auto put = [&](int x, int y, uint32_t r, uint32_t g, uint32_t b) {
            if (x >= 0 && y >= 0 && x < width_ && y < height_)
                px[size_t(y) * width_ + x] = r << rShift_ | g << gShift_ | b << bShift_;
        };
        for (int y = by; y < by + bh; y++)
            for (int x = bx; x < bx + bw; x++) put(x, y, 0x90, 0x10, 0x10);
        int tx = bx + 4 * scale, ty = by + 4 * scale;
        for (size_t i = 0; i < text.size(); i++) {
            unsigned ch = static_cast<unsigned char>(text[i]);
            if (ch < 32 || ch > 126) ch = '?';
            const uint8_t* glyph = bmcsim::kFont5x7[ch - 32];
            for (int r = 0; r < bmcsim::kGlyphH; r++)
                for (int c = 0; c < bmcsim::kGlyphW; c++)
                    if (glyph[r] & (0x10 >> c))
                        for (int dy = 0; dy < scale; dy++)
                            for (int dx = 0; dx < scale; dx++)
                                put(tx + int(i) * 6 * scale + c * scale + dx, ty + r * scale + dy, 0xFF, 0xFF, 0xFF);
        }
        markLocked({Rect{bx, by, bw, bh}});
    }
    wake();
}

void VncFrontend::clientsChanged() {
    uint64_t one = 1;
    if (int fd = clientsFd_.load(); fd >= 0) (void)!::write(fd, &one, sizeof one);
}

void VncFrontend::releasePicture() {
    std::lock_guard<std::mutex> g(mu_);
    auto page = uintptr_t(::sysconf(_SC_PAGESIZE));
    uintptr_t from = (uintptr_t(fb_) + page - 1) & ~(page - 1), to = (uintptr_t(fb_) + capacity_) & ~(page - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

bool VncFrontend::thumbnail(int maxW, std::vector<uint8_t>& rgb, int& w, int& h) {
    std::lock_guard<std::mutex> g(mu_);
    if (width_ <= 0 || height_ <= 0) return false;
    // Rounded up so that the result is not wider than maxW, which must be at least 1. 1920 at 320
    // gives step 6, and 1080 rows become 180; 1000 at 320 gives step 4 and width 250.
    int step = std::max(1, (width_ + maxW - 1) / maxW);
    w = width_ / step;
    h = height_ / step;
    if (w <= 0 || h <= 0) return false;
    rgb.resize(size_t(w) * h * 3);
    const uint32_t* px = reinterpret_cast<const uint32_t*>(fb_);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // Takes the top left pixel of each step by step block, without averaging.
            uint32_t p = px[size_t(y) * step * width_ + size_t(x) * step];
            uint8_t* o = &rgb[(size_t(y) * w + x) * 3];
            // The cast keeps the low 8 bits, which drops the other channels. The bytes come out as
            // packed RGB, the layout EncodeJpeg takes.
            o[0] = uint8_t(p >> rShift_);
            o[1] = uint8_t(p >> gShift_);
            o[2] = uint8_t(p >> bShift_);
        }
    return true;
}

}  // namespace gateway
