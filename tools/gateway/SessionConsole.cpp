/*
 * Joins a corvane session to the gateway: it owns the frame and cursor buffers the session decodes
 * into and turns the session's callbacks into listener calls. open logs in with those buffers, and
 * step then runs the session with the listener set for that call. Views point into the frame
 * buffer and are not copies. A session error sets lost_ and close sets closed_; after either, step
 * and waitMessage report the end.
 */
#include "SessionConsole.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "Output.h"
#include "devices/RMDesktop.h"
#include "devices/RFBScreen.h"

namespace gateway {

namespace {

// What the Java viewer gives the decoders: every resolution they accept, rows padded.
constexpr size_t kFrameBytes = size_t(4096) * 2400 * 4;
constexpr size_t kCursorBytes = RFBScreen::kCursorHeader + size_t(RFBScreen::kMaxCursorWords) * 4;

// Two statuses fold into NotConsole, and those without a case of their own count as Unreachable.
OpenResult FromLogin(corvane::LoginStatus s) {
    using corvane::LoginStatus;
    switch (s) {
    case LoginStatus::kOk: return OpenResult::Ok;
    case LoginStatus::kRefused: return OpenResult::Refused;
    case LoginStatus::kTimedOut: return OpenResult::TimedOut;
    case LoginStatus::kNotConsole:
    case LoginStatus::kRejected: return OpenResult::NotConsole;
    default: return OpenResult::Unreachable;
    }
}

}  // namespace

const char* OpenResultText(OpenResult r) {
    switch (r) {
    case OpenResult::Ok: return "logged in";
    case OpenResult::Refused: return "login refused";
    case OpenResult::Unreachable: return "host unreachable or connection closed";
    case OpenResult::TimedOut: return "timed out";
    case OpenResult::NotConsole: return "not a console service";
    }
    return "?";
}

// The frame's 39,321,600 bytes are left uninitialised, while the trailing () zeroes the cursor
// buffer.
SessionConsole::SessionConsole()
    : frame_(new unsigned char[kFrameBytes]), cursor_(new unsigned char[kCursorBytes]()), session_(this) {}

// The body runs before the members are destroyed, so the session is closed while its buffers still
// exist.
SessionConsole::~SessionConsole() { session_.Close(); }

// A console closed beforehand does not log in. The plain password is used only inside the callback
// given to use.
OpenResult SessionConsole::open(const LoginTarget& t) {
    if (closed_.load()) return OpenResult::Unreachable;
    corvane::SessionBuffers b{frame_.get(), kFrameBytes, cursor_.get(), kCursorBytes};
    corvane::LoginStatus s = t.password.use(
        [&](const std::string& pw) { return session_.Open(t.host.c_str(), t.port, t.user.c_str(), pw.c_str(), b); });
    if (s != corvane::LoginStatus::kOk) return FromLogin(s);
    // The BMC's next frame travels while this one is decoded and served.
    session_.SetRequestAhead(true);
    session_.RequestUpdate();
    return OpenResult::Ok;
}

bool SessionConsole::step(ConsoleListener& listener) {
    if (closed_.load() || lost_) return false;
    listener_ = &listener;
    session_.StepAndFinish();
    // Cleared so that a callback arriving outside a step finds no listener and returns early.
    listener_ = nullptr;
    // Tested again because the step itself can set lost_, and closed_ may have changed meanwhile.
    return !closed_.load() && !lost_ && session_.Desktop() != nullptr;
}

FrameView SessionConsole::view() {
    corvane::FrameLayout l = session_.Layout();
    FrameView v;
    v.pixels = frame_.get();
    v.width = l.width;
    v.height = l.height;
    // The layout counts a row in pixels and the view in bytes: 1024 pixels make a stride of 4096.
    // Rows may be wider than the picture, so step by stride, not by width.
    v.stride = l.rowStride * 4;
    v.order = l.order == ::PixelOrder::kBGRX ? PixelOrder::BGRX : PixelOrder::XBGR;
    return v;
}

// The arguments are ignored; the size comes from the session's layout, and an empty one is not
// reported.
void SessionConsole::OnResolution(int, int) {
    FrameView v = view();
    if (listener_ != nullptr && v.width > 0 && v.height > 0) listener_->resized(v);
}

void SessionConsole::OnChangedRects(const corvane::ChangedRect* rects, int count) {
    if (listener_ == nullptr) return;
    std::vector<Rect> r;
    r.reserve(size_t(count));
    for (int i = 0; i < count; i++) r.push_back(Rect{rects[i].x, rects[i].y, rects[i].width, rects[i].height});
    FrameView v = view();
    if (v.width > 0 && v.height > 0) listener_->changed(v, r);
    reportCursor();  // overlay mode may have ended: the cursor is in the picture again
}

void SessionConsole::OnCursor() { reportCursor(); }

// The BMC's cursor pattern as an image with alpha: 4-bit colour per channel; a mask cursor
// has opaque, transparent and inverting pixels, an alpha cursor 4-bit opacity.
void SessionConsole::reportCursor() {
    if (listener_ == nullptr) return;
    RMDesktop* d = session_.Desktop();
    if (d == nullptr || d->screen == nullptr) return;
    auto* s = static_cast<RFBScreen*>(d->screen);
    CursorImage c;
    int w = s->cursorRect.width, h = s->cursorRect.height;
    // The product is taken in 64 bits so that large sizes cannot overflow before the limit is
    // tested.
    bool shown = s->overlayMode.load() != 0 && s->cursorShapeValid && w > 0 && h > 0 &&
                 int64_t(w) * h <= RFBScreen::kMaxCursorWords;
    // Hash of the image, compared with that of the last cursor reported. A hidden cursor leaves
    // the starting value, so hiding is reported once, as an empty image.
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
            // Multiplying by 17 spreads 4 bits over 0 to 255: 0x0F80 gives red 255, green 136 and
            // blue 0.
            uint32_t r = ((v >> 8) & 0xF) * 17, g = ((v >> 4) & 0xF) * 17, b = (v & 0xF) * 17, a;
            // In a mask cursor the top two bits choose: 0x0FFF is opaque white, 0x8000 transparent
            // and 0xC000 inverting.
            if (s->cursorType == 0) {
                if (!(v & 0x8000))
                    a = 255;
                else if (!(v & 0x4000))
                    a = 0;
                else
                    a = 160, r = g = b = 0;  // inverting: a dark shade reads on any background
            } else {
                // The top four bits are the opacity: 0x8F00 is red with alpha 136.
                a = (v >> 12) * 17;
            }
            c.argb[i] = a << 24 | r << 16 | g << 8 | b;
            mix(c.argb[i]);
        }
        mix(uint64_t(w) << 32 | uint32_t(h));
    }
    // Needed because each batch of changed rectangles comes through here, mostly with the same
    // cursor.
    if (sig == cursorSig_) return;
    cursorSig_ = sig;
    listener_->cursor(c);
}

// Only marks the session as lost; the step in progress then returns false.
void SessionConsole::OnFrameLoopError(corvane::FrameCall, int code, const char* text) {
    std::fprintf(Out(), "corvane-gateway: BMC session error %d: %s\n", code, text != nullptr ? text : "");
    lost_ = true;
}

void SessionConsole::OnKeepAlive() { session_.SendKeepAliveAck(); }

void SessionConsole::sendKey(uint32_t usage, bool down) { session_.SendKey(int(usage), down); }

void SessionConsole::sendPointer(int x, int y, int buttons) { session_.SendPointer(x, y, buttons, 0); }

// Converted by number, so both enums must give the same action the same value.
void SessionConsole::power(PowerAction a) {
    session_.SendPower(static_cast<corvane::PowerAction>(static_cast<unsigned char>(a)));
}

void SessionConsole::refresh() { session_.Refresh(); }

void SessionConsole::releaseFrame() {
    // Page-aligned within the buffer: the allocation's own header stays.
    auto page = uintptr_t(::sysconf(_SC_PAGESIZE));
    auto base = reinterpret_cast<uintptr_t>(frame_.get());
    // The start is rounded up and the end down, so only whole pages inside the buffer are dropped:
    // with 4096-byte pages a base of 0x10010 starts at 0x11000. The dropped pixels are lost, hence
    // the refresh that follows.
    uintptr_t from = (base + page - 1) & ~(page - 1), to = (base + kFrameBytes) & ~(page - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    session_.Refresh();
}

int SessionConsole::waitMessage(int ms, int wakeFd) {
    if (closed_.load() || lost_) return -1;
    return session_.WaitForMessage(ms, wakeFd);
}

bool SessionConsole::startRecording(CaptureFile* f) {
    return session_.StartRecording(f) == corvane::RecordingStart::kStarted;
}

void SessionConsole::close() {
    // Set before the session is closed, so that a thread coming back from a step or wait finds the
    // flag.
    closed_ = true;
    session_.Close();
}

}  // namespace gateway
