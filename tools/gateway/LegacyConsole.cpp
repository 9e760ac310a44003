/*
 * Runs one console session over the library's connection and desktop objects. open() connects,
 * logs in and asks for the first frame; each step() then handles one protocol message, and a
 * finished frame is reported to the listener before the next one is requested, so the picture
 * keeps coming only while step() is called. Input, power and close() may come from other threads:
 * they take sendMu_, which also covers the moments when conn_ and desk_ are set or deleted.
 * close() frees nothing, it only flags the session and shuts the socket down; the destructor
 * deletes the objects.
 */
#include "LegacyConsole.h"

#include <sys/socket.h>

#include <cstring>

#include "devices/RMDesktop.h"
#include "devices/RMKeyboard.h"
#include "devices/RMMouse.h"
#include "protocol/ErrMsg.h"
#include "protocol/RMConnection.h"
#include "protocol/TcpSocket.h"
#include "video/RFBScreen.h"

namespace gateway {

namespace {

// Large enough for every resolution the decoders accept, rows padded to their block size.
constexpr size_t kFrameBytes = size_t(4096) * 2400 * 4;
constexpr size_t kCursorBytes = RFBScreen::kCursorHeader + size_t(RFBScreen::kMaxCursorWords) * 4;

// Pixels from one row of the frame buffer to the next, padding included. A width of 1366 gives
// 1376 for encoding 87 in mode 422 (blocks of 16), 1368 in its other modes (blocks of 8) and 1376
// for encoding 88.
size_t StridePixels(uint32_t encoding, uint32_t mode, int width) {
    if (width <= 0) return 0;
    switch (encoding) {
    case 87: {
        size_t b = mode == 422 ? 16 : 8;
        return (size_t(width) + b - 1) / b * b;
    }
    case 88: return (size_t(width) + 15) / 16 * 16;
    case 89: return size_t(width < 1280 ? width : 1280);
    default: return size_t(width);
    }
}

}  // namespace

const char* OpenResultText(OpenResult r) {
    switch (r) {
    case OpenResult::Ok: return "logged in";
    case OpenResult::Refused: return "login refused";
    case OpenResult::Unreachable: return "host unreachable";
    case OpenResult::TimedOut: return "timed out";
    case OpenResult::NotConsole: return "not a console service";
    }
    return "?";
}

LegacyConsole::LegacyConsole()
    : frame_(new unsigned char[kFrameBytes]), cursor_(new unsigned char[kCursorBytes]()) {}

// close() locks sendMu_ itself, so it has to run before the lock here: the mutex is not recursive.
// desk_ was built on the connection's protocol object and therefore goes first. The buffers are
// members and outlive both.
LegacyConsole::~LegacyConsole() {
    close();
    std::lock_guard<std::mutex> g(sendMu_);
    delete desk_;
    delete conn_;
}

OpenResult LegacyConsole::open(const LoginTarget& t) {
    RMConnInfo_t ci;
    std::memset(&ci, 0, sizeof ci);
    // The host must be shorter than the field, so that a zero from the memset is left to end the
    // string.
    if (t.host.size() >= sizeof ci.ip) return OpenResult::Unreachable;
    std::memcpy(ci.ip, t.host.data(), t.host.size());
    ci.port = t.port;
    auto* conn = new RMConnection();
    {
        // Published before connecting so that close() on another thread can reach the socket. A
        // close() that came earlier found no connection to shut down; the test of closed_ below
        // catches that case. On failure the object stays in conn_ for the destructor.
        std::lock_guard<std::mutex> g(sendMu_);
        conn_ = conn;
    }
    if (closed_.load() || !conn->ConnKeepActive(ci)) return OpenResult::Unreachable;
    Userinfo_t ui;
    std::memset(&ui, 0, sizeof ui);
    std::memcpy(ui.userName, t.user.data(), std::min(t.user.size(), sizeof ui.userName));
    std::memcpy(ui.passwd, t.password.data(), std::min(t.password.size(), sizeof ui.passwd));
    bool ok = conn->CheckVaildUser(ui);
    // Wipes the copy of the password on both outcomes; unlike memset, this call is not optimised
    // away.
    explicit_bzero(&ui, sizeof ui);
    if (!ok) return OpenResult::Refused;
    auto* d = new RMDesktop(conn->ConnGetProctocl());
    static_cast<RFBScreen*>(d->screen)->ScreenSetFrameBuffSized(frame_.get(), kFrameBytes, cursor_.get(), kCursorBytes);
    {
        // Set only once the screen has its buffers, because a non-null desk_ is what lets input
        // calls and step() go ahead.
        std::lock_guard<std::mutex> g(sendMu_);
        desk_ = d;
    }
    try {
        // The console's size is not known yet, so the first request takes 640x480. Corners are
        // inclusive, and the last 0 asks for a full frame, as in finishFrame().
        d->screen->ScreenUpdate(ScreenReqInfo_t{0, 0, 639, 479, 0});
    } catch (const ErrMsg&) {
        return OpenResult::Unreachable;
    }
    return OpenResult::Ok;
}

FrameView LegacyConsole::view() const {
    FrameView v;
    v.pixels = frame_.get();
    v.width = width_;
    v.height = height_;
    v.stride = StridePixels(encoding_, mode_, width_) * 4;
    v.order = encoding_ == 88 ? PixelOrder::BGRX : PixelOrder::XBGR;
    return v;
}

// Handles one message; false means the session is over, through close(), a library error or a
// missing login. Results 0 and -1 both complete a frame, 4 touches the cursor alone, 22 is
// answered with ProcAlive(true), and other results need nothing.
bool LegacyConsole::step(ConsoleListener& listener) {
    if (closed_.load() || desk_ == nullptr) return false;
    try {
        int r = conn_->ConnGetProctocl()->ProtocolHandler();
        if (r == 0 || r == -1) {
            finishFrame(listener);
        } else if (r == 4) {
            reportCursor(listener);
        } else if (r == 22) {
            conn_->ConnGetProctocl()->ProcAlive(true);
        }
        return !closed_.load();
    } catch (const ErrMsg&) {
        return false;
    }
}

void LegacyConsole::finishFrame(ConsoleListener& listener) {
    RMScreen* screen = desk_->screen;
    ScreenInfo_t info = screen->ScreenGetInfo();  // runs a decode the overlay mode deferred
    // A new encoding counts as a resize even at the same size, since stride and pixel order depend
    // on it. The mode matters only for encoding 87, and values other than 422 and 444 leave the
    // last known one in place.
    bool resized = info.width != width_ || info.height != height_ || info.encoding != encoding_ ||
                   (info.encoding == 87 && info.mode != mode_ && (info.mode == 422 || info.mode == 444));
    if (info.encoding == 87 && (info.mode == 422 || info.mode == 444)) mode_ = info.mode;
    if (resized && info.width > 0 && info.height > 0) {
        width_ = info.width;
        height_ = info.height;
        encoding_ = info.encoding;
        listener.resized(view());
        // Two frames go whole after a resize: this one is reported whole and the next requested in
        // full (2 to 1), then the same happens once more (1 to 0) before single blocks are used
        // again.
        fullLeft_ = 2;
    }
    std::vector<Rect> rects;
    int n = int(info.blocks.count);
    if (n > int(kMaxUpdateBlocks)) n = int(kMaxUpdateBlocks);
    bool whole = fullLeft_ > 0;
    for (int i = 0; i < n && !whole; i++) {
        const UpdateBlock& b = info.blocks.rects[i];
        if (b.x < 0 || b.y < 0) {
            whole = true;
            break;
        }
        // Positions count blocks, not pixels: block 85 of width 16 starts at 1360. On a 1366-pixel
        // screen it is then cut to 6 pixels, so no rectangle reaches past the visible area.
        int x = b.x * b.width, y = b.y * b.height, w = b.width, h = b.height;
        if (x >= width_ || y >= height_ || w <= 0 || h <= 0) continue;
        if (x + w > width_) w = width_ - x;
        if (y + h > height_) h = height_ - y;
        // Neighbours in one row of blocks become one span.
        if (!rects.empty()) {
            Rect& last = rects.back();
            if (last.y == y && last.h == h && last.x + last.w == x) {
                last.w += w;
                continue;
            }
        }
        rects.push_back(Rect{x, y, w, h});
    }
    if (whole) rects.assign(1, Rect{0, 0, width_, height_});
    if (width_ > 0 && !rects.empty()) listener.changed(view(), rects);

    // exchange() stands first so that a pending refresh() is used up even when fullLeft_ already
    // forces a full frame.
    bool full = full_.exchange(false) || fullLeft_ > 0;
    if (fullLeft_ > 0) fullLeft_--;
    screen->ScreenUpdate(ScreenReqInfo_t{0, 0, width_ > 0 ? width_ - 1 : 639, height_ > 0 ? height_ - 1 : 479,
                                         full ? 0 : 1});
    reportCursor(listener);
}

// Converts the cursor to ARGB and reports it only when its hash changes. Size and pixels are
// hashed, position is not, so a mere move gives no new report. A hidden cursor keeps the start
// value and is reported as an empty image; as cursorSig_ begins at 0, the first call reports in
// either case.
void LegacyConsole::reportCursor(ConsoleListener& listener) {
    auto* s = static_cast<RFBScreen*>(desk_->screen);
    CursorImage c;
    uint32_t mode = s->overlayMode.load();
    int w = s->cursorRect.width, h = s->cursorRect.height;
    bool shown = mode != 0 && s->cursorShapeValid && w > 0 && h > 0 && int64_t(w) * h <= RFBScreen::kMaxCursorWords;
    uint64_t sig = 1469598103934665603ull;
    auto mix = [&sig](uint64_t v) { sig = (sig ^ v) * 1099511628211ull; };
    if (shown) {
        c.x = s->cursorRect.x;
        c.y = s->cursorRect.y;
        c.width = w;
        c.height = h;
        c.argb.resize(size_t(w) * h);
        for (size_t i = 0; i < c.argb.size(); i++) {
            uint16_t v = s->cursorShape[i];
            // Multiplying by 17 spreads 4 bits over 0 to 255: 0x8 becomes 136 and 0xF becomes 255.
            uint32_t r = ((v >> 8) & 0xF) * 17, g = ((v >> 4) & 0xF) * 17, b = (v & 0xF) * 17, a;
            // In type 0 the top two bits choose the kind of pixel: bit 15 clear is opaque, bit 15
            // alone is transparent, both set is inverting. 0x0F00 is thus opaque red. Other types
            // carry alpha in the top four bits.
            if (s->cursorType == 0) {
                if (!(v & 0x8000))
                    a = 255;
                else if (!(v & 0x4000))
                    a = 0;
                else
                    a = 160, r = g = b = 0;  // inverting: a dark shade reads on any background
            } else {
                a = (v >> 12) * 17;
            }
            c.argb[i] = a << 24 | r << 16 | g << 8 | b;
            mix(c.argb[i]);
        }
        mix(uint64_t(w) << 32 | uint32_t(h));
    }
    if (sig == cursorSig_) return;
    cursorSig_ = sig;
    listener.cursor(c);
}

// The lock is held through the send, so desk_ cannot be deleted meanwhile and input from several
// threads goes out one event at a time. A send that fails is dropped.
void LegacyConsole::sendKey(uint32_t usage, bool down) {
    std::lock_guard<std::mutex> g(sendMu_);
    if (desk_ == nullptr || closed_.load()) return;
    try {
        KeyInfo_t k = {0, int32_t(usage), 0, down ? 1 : 0, 0, 0, 0};
        desk_->keyboard->KeyboardAction(k);
    } catch (const ErrMsg&) {
    }
}

void LegacyConsole::sendPointer(int x, int y, int buttons) {
    std::lock_guard<std::mutex> g(sendMu_);
    if (desk_ == nullptr || closed_.load()) return;
    try {
        desk_->mouse->MouseAction(MouseInfo_t{x, y, buttons, 0});
    } catch (const ErrMsg&) {
    }
}

void LegacyConsole::power(PowerAction a) {
    std::lock_guard<std::mutex> g(sendMu_);
    if (desk_ == nullptr || closed_.load()) return;
    try {
        desk_->screen->SetPowerOnOff(static_cast<unsigned char>(a));
    } catch (const ErrMsg&) {
    }
}

// Sends nothing itself: the flag is picked up when the next frame finishes.
void LegacyConsole::refresh() { full_ = true; }

void LegacyConsole::close() {
    // Set before waiting for the lock, so input calls queued on it return without sending.
    closed_ = true;
    std::lock_guard<std::mutex> g(sendMu_);
    if (conn_ == nullptr || conn_->protocol == nullptr || conn_->protocol->stream == nullptr) return;
    auto* s = dynamic_cast<TcpSocket*>(conn_->protocol->stream->streamSocket);
    // shutdown() wakes a read blocked in step() but keeps the descriptor open, so its number
    // cannot be reused under the reader.
    if (s != nullptr && s->sockfd >= 0) ::shutdown(s->sockfd, SHUT_RDWR);
}

}  // namespace gateway
