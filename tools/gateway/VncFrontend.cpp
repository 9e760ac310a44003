#include "VncFrontend.h"

#include <poll.h>
#include <rfb/rfb.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Font.h"
#include "KeyMap.h"

namespace gateway {

namespace {

constexpr int kQemuKeyEncoding = -258;
constexpr int kQemuMessage = 255;
constexpr size_t kMaxPasteChars = 4096;

struct ClientState {
    VncFrontend* frontend = nullptr;
    KeyTranslator keys;
    bool counted = false;
    unsigned sizeGeneration = 0;  // the frame size this client has been told of
    std::string address;          // the client's own address, also behind our TLS end
    int relayPort = 0;            // its loopback port when it came through our TLS end
};

ClientState* StateOf(rfbClientPtr cl) { return static_cast<ClientState*>(cl->clientData); }

}  // namespace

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
        if (s->counted) s->frontend->clients_--;
        std::fprintf(stderr, "corvane-gateway: client %s left\n", s->address.c_str());
        s->frontend->dropAlias(s->relayPort);
        delete s;
        cl->clientData = nullptr;
    }

    static enum rfbNewClientAction NewClient(rfbClientPtr cl) {
        auto* s = new ClientState();
        s->frontend = Of(cl);
        s->counted = true;
        s->sizeGeneration = s->frontend->sizeGeneration_;
        s->frontend->clients_++;
        cl->clientData = s;
        cl->clientGoneHook = Gone;
        s->address = s->frontend->addressOf(cl, &s->relayPort);
        std::fprintf(stderr, "corvane-gateway: client %s connected\n", s->address.c_str());
        return RFB_CLIENT_ACCEPT;
    }

    static rfbBool CheckPassword(rfbClientPtr cl, const char* response, int len) {
        VncFrontend* f = Of(cl);
        ClientState* s = StateOf(cl);
        std::string host = s != nullptr ? s->address : std::string(cl->host ? cl->host : "");
        if (rfbCheckPasswordByList(cl, response, len)) {
            f->throttle_.succeeded(host);
            return TRUE;
        }
        f->throttle_.failed(host);
        std::fprintf(stderr, "corvane-gateway: client %s failed authentication\n", host.c_str());
        return FALSE;
    }

    static void Key(rfbBool down, rfbKeySym keysym, rfbClientPtr cl) {
        ClientState* s = StateOf(cl);
        if (s == nullptr || cl->viewOnly) return;
        Send(s->frontend, s->keys.keysym(keysym, down != 0));
    }

    static void Pointer(int mask, int x, int y, rfbClientPtr cl) {
        VncFrontend* f = Of(cl);
        if (cl->viewOnly) return;
        // Coordinates beyond the picture (a client with a stale size) stop at its edge.
        x = std::max(0, std::min(x, f->width_ - 1));
        y = std::max(0, std::min(y, f->height_ - 1));
        f->sink_.pointer(x, y, mask & 0xFF);
        rfbDefaultPtrAddEvent(mask, x, y, cl);
    }

    static void CutText(char* text, int len, rfbClientPtr cl) {
        ClientState* s = StateOf(cl);
        if (s == nullptr || cl->viewOnly || !s->frontend->options_.pasteAsKeys || len <= 0) return;
        size_t n = std::min(size_t(len), kMaxPasteChars);
        for (size_t i = 0; i < n; i++) {
            unsigned char ch = static_cast<unsigned char>(text[i]);
            uint32_t keysym = ch == '\n' ? 0xFF0D : ch == '\t' ? 0xFF09 : ch;
            if (keysym < 0x20 && keysym != 0xFF0D && keysym != 0xFF09) continue;
            if (ch == '\r') continue;
            Send(s->frontend, s->keys.keysym(keysym, true));
            Send(s->frontend, s->keys.keysym(keysym, false));
        }
    }

    static rfbBool Xvp(rfbClientPtr cl, uint8_t version, uint8_t code) {
        if (cl->viewOnly || version != 1) return FALSE;
        VncFrontend* f = Of(cl);
        switch (code) {
        case rfbXvp_Shutdown: f->sink_.power(PowerAction::SoftOff); break;
        case rfbXvp_Reboot:
        case rfbXvp_Reset: f->sink_.power(PowerAction::Reset); break;
        default: return FALSE;
        }
        std::fprintf(stderr, "corvane-gateway: client %s asked for power action %d\n", cl->host ? cl->host : "?",
                     int(code));
        return TRUE;
    }

    // The QEMU extended key event: the client says which key position it pressed.
    static rfbBool EnableQemuKeys(rfbClientPtr cl, void** data, int encoding) {
        if (encoding != kQemuKeyEncoding) return FALSE;
        // Acknowledged by an empty rectangle of that encoding.
        unsigned char msg[16] = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFE, 0xFE};
        if (rfbWriteExact(cl, reinterpret_cast<char*>(msg), sizeof msg) < 0) rfbCloseClient(cl);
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
        if (s == nullptr || cl->viewOnly) return TRUE;
        bool down = (b[1] << 8 | b[2]) != 0;
        uint32_t keysym = uint32_t(b[3]) << 24 | uint32_t(b[4]) << 16 | uint32_t(b[5]) << 8 | b[6];
        uint32_t code = uint32_t(b[7]) << 24 | uint32_t(b[8]) << 16 | uint32_t(b[9]) << 8 | b[10];
        Send(s->frontend, s->keys.scanCode(code, keysym, down));
        return TRUE;
    }
};

namespace {

int qemuEncodings[] = {kQemuKeyEncoding, 0};

}  // namespace

rfbProtocolExtension qemuExtension = {
    nullptr, nullptr, qemuEncodings, FrontendHooks::EnableQemuKeys, FrontendHooks::QemuMessage,
    nullptr, nullptr, nullptr, nullptr,
};

namespace {

rfbCursorPtr MakeCursor(rfbScreenInfoPtr screen, const CursorImage& c, int rs, int gs, int bs) {
    int w = c.width, h = c.height;
    bool empty = w <= 0 || h <= 0 || c.argb.size() < size_t(w) * h;
    if (empty) w = h = 1;
    auto* cur = static_cast<rfbCursorPtr>(std::calloc(1, sizeof(rfbCursor)));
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
                if (a >= 128) cur->mask[y * rowBytes + x / 8] |= uint8_t(0x80 >> (x % 8));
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
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // A client that stops reading holds the server (and with it the console's copy) at most
    // this long before it is dropped.
    rfbMaxClientWait = 5000;
    int argc = 1;
    char name[] = "corvane-gateway";
    char* argv[] = {name, nullptr};
    width_ = 640;
    height_ = 480;
    fb_ = static_cast<unsigned char*>(std::calloc(size_t(width_) * height_, 4));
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
    screen_->deferUpdateTime = 0;
    screen_->permitFileTransfer = FALSE;
    screen_->newClientHook = FrontendHooks::NewClient;
    screen_->kbdAddEvent = FrontendHooks::Key;
    screen_->ptrAddEvent = FrontendHooks::Pointer;
    screen_->setXCutText = FrontendHooks::CutText;
    // Without the hook LibVNCServer neither offers XVP nor acts on a client's request.
    if (options_.power) screen_->xvpHook = FrontendHooks::Xvp;
    for (const auto& p : options_.passwords) passwordList_.push_back(strdup(p.c_str()));
    for (const auto& p : options_.viewOnlyPasswords) passwordList_.push_back(strdup(p.c_str()));
    passwordList_.push_back(nullptr);
    screen_->authPasswdData = passwordList_.data();
    screen_->authPasswdFirstViewOnly = int(options_.passwords.size());
    screen_->passwordCheck = FrontendHooks::CheckPassword;
    rShift_ = screen_->serverFormat.redShift;
    gShift_ = screen_->serverFormat.greenShift;
    bShift_ = screen_->serverFormat.blueShift;
    rfbInitServer(screen_);
    rfbSetCursor(screen_, MakeCursor(screen_, CursorImage{}, rShift_, gShift_, bShift_));
}

VncFrontend::~VncFrontend() {
    rfbShutdownServer(screen_, TRUE);
    rfbScreenCleanup(screen_);
    std::free(fb_);
    for (char* p : passwordList_)
        if (p != nullptr) {
            explicit_bzero(p, std::strlen(p));
            std::free(p);
        }
    for (int fd : pending_) ::close(fd);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

namespace {

int PeerPort(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0 || ss.ss_family != AF_INET) return 0;
    return ntohs(reinterpret_cast<sockaddr_in&>(ss).sin_port);
}

}  // namespace

void VncFrontend::alias(int relayPort, const std::string& peer) {
    std::lock_guard<std::mutex> g(aliasMu_);
    aliases_[relayPort] = peer;
}

std::string VncFrontend::addressOf(rfbClientPtr cl, int* relayPort) {
    std::string host = cl->host ? cl->host : "";
    *relayPort = 0;
    std::lock_guard<std::mutex> g(aliasMu_);
    if (aliases_.empty()) return host;
    int port = PeerPort(cl->sock);
    auto it = aliases_.find(port);
    if (it == aliases_.end()) return host;
    *relayPort = port;
    return it->second;
}

void VncFrontend::dropAlias(int relayPort) {
    if (relayPort == 0) return;
    std::lock_guard<std::mutex> g(aliasMu_);
    aliases_.erase(relayPort);
}

void VncFrontend::addConnection(int fd) {
    {
        std::lock_guard<std::mutex> g(mu_);
        pending_.push_back(fd);
    }
    wake();
}

void VncFrontend::wake() {
    uint64_t one = 1;
    if (::write(wakeFd_, &one, sizeof one) < 0) {
        // Already signalled: the counter is full, which wakes the loop just the same.
    }
}

void VncFrontend::run(const std::atomic<bool>& stop) {
    std::vector<pollfd> fds;
    while (!stop.load()) {
        fds.clear();
        fds.push_back(pollfd{wakeFd_, POLLIN, 0});
        {
            std::lock_guard<std::mutex> g(mu_);
            for (int fd = 0; fd <= screen_->maxFd; fd++)
                if (FD_ISSET(fd, &screen_->allFds)) fds.push_back(pollfd{fd, POLLIN, 0});
        }
        ::poll(fds.data(), fds.size(), 200);
        uint64_t v;
        if (::read(wakeFd_, &v, sizeof v) < 0) {
            // Nothing signalled: a socket woke us.
        }
        std::lock_guard<std::mutex> g(mu_);
        // Under the lock: a half-built client must not meet a resize from the console side.
        // (LibVNCServer waits up to 100 ms here for a silent client's first bytes.)
        for (int fd : pending_) {
            if (fd >= FD_SETSIZE) {  // select() inside LibVNCServer cannot watch it
                ::close(fd);
                continue;
            }
            rfbNewClient(screen_, fd);
        }
        pending_.clear();
        tellNewSizeLocked();
        rfbProcessEvents(screen_, 0);
    }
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
        cl->newFBSizePending = TRUE;
        s->sizeGeneration = sizeGeneration_;
    }
    rfbReleaseClientIterator(it);
}

void VncFrontend::resizeLocked(int w, int h) {
    if (w == width_ && h == height_) return;
    auto* nb = static_cast<unsigned char*>(std::calloc(size_t(w) * h, 4));
    rfbNewFramebuffer(screen_, reinterpret_cast<char*>(nb), w, h, 8, 3, 4);
    sizeGeneration_++;
    rfbClientIteratorPtr it = rfbGetClientIterator(screen_);
    while (rfbClientPtr cl = rfbClientIteratorNext(it))
        if (ClientState* s = StateOf(cl))
            if (cl->useNewFBSize) s->sizeGeneration = sizeGeneration_;  // told by rfbNewFramebuffer
    rfbReleaseClientIterator(it);
    std::free(fb_);
    fb_ = nb;
    width_ = w;
    height_ = h;
    rShift_ = screen_->serverFormat.redShift;
    gShift_ = screen_->serverFormat.greenShift;
    bShift_ = screen_->serverFormat.blueShift;
}

void VncFrontend::copyLocked(const FrameView& f, const Rect& r0) {
    Rect r = r0;
    if (r.x < 0) r.w += r.x, r.x = 0;
    if (r.y < 0) r.h += r.y, r.y = 0;
    r.w = std::min(r.w, std::min(width_, f.width) - r.x);
    r.h = std::min(r.h, std::min(height_, f.height) - r.y);
    if (r.w <= 0 || r.h <= 0 || f.pixels == nullptr) return;
    // Source bytes of blue, green and red in a pixel.
    int bi = f.order == PixelOrder::XBGR ? 1 : 0;
    const int rs = rShift_, gs = gShift_, bs = bShift_;
    for (int y = r.y; y < r.y + r.h; y++) {
        const unsigned char* s = f.pixels + size_t(y) * f.stride + size_t(r.x) * 4 + bi;
        uint32_t* d = reinterpret_cast<uint32_t*>(fb_) + size_t(y) * width_ + r.x;
        for (int x = 0; x < r.w; x++, s += 4) d[x] = uint32_t(s[2]) << rs | uint32_t(s[1]) << gs | uint32_t(s[0]) << bs;
    }
    rfbMarkRectAsModified(screen_, r.x, r.y, r.x + r.w, r.y + r.h);
}

void VncFrontend::resized(const FrameView& f) {
    {
        std::lock_guard<std::mutex> g(mu_);
        resizeLocked(f.width, f.height);
        copyLocked(f, Rect{0, 0, f.width, f.height});
    }
    wake();
}

void VncFrontend::changed(const FrameView& f, const std::vector<Rect>& rects) {
    {
        std::lock_guard<std::mutex> g(mu_);
        if (f.width != width_ || f.height != height_) {
            resizeLocked(f.width, f.height);
            copyLocked(f, Rect{0, 0, f.width, f.height});
        } else {
            for (const Rect& r : rects) copyLocked(f, r);
        }
    }
    wake();
}

void VncFrontend::cursor(const CursorImage& c) {
    {
        std::lock_guard<std::mutex> g(mu_);
        rfbSetCursor(screen_, MakeCursor(screen_, c, rShift_, gShift_, bShift_));
    }
    wake();
}

void VncFrontend::banner(const std::string& text) {
    if (text.empty()) return;
    {
        std::lock_guard<std::mutex> g(mu_);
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
        rfbMarkRectAsModified(screen_, bx, by, bx + bw, by + bh);
    }
    wake();
}

bool VncFrontend::thumbnail(int maxW, std::vector<uint8_t>& rgb, int& w, int& h) {
    std::lock_guard<std::mutex> g(mu_);
    if (width_ <= 0 || height_ <= 0) return false;
    int step = std::max(1, (width_ + maxW - 1) / maxW);
    w = width_ / step;
    h = height_ / step;
    if (w <= 0 || h <= 0) return false;
    rgb.resize(size_t(w) * h * 3);
    const uint32_t* px = reinterpret_cast<const uint32_t*>(fb_);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint32_t p = px[size_t(y) * step * width_ + size_t(x) * step];
            uint8_t* o = &rgb[(size_t(y) * w + x) * 3];
            o[0] = uint8_t(p >> rShift_);
            o[1] = uint8_t(p >> gShift_);
            o[2] = uint8_t(p >> bShift_);
        }
    return true;
}

}  // namespace gateway
