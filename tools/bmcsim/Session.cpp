#include "Session.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <random>
#include <sys/eventfd.h>
#include <unistd.h>

#include "Server.h"
#include "protocol/WireMessages.h"

namespace bmcsim {
namespace {

// USB HID keyboard usages to the characters typed on the simulated console.
char UsageChar(uint32_t usage, bool shift) {
    // Usages 4 to 29 are the letters in order, so 4 gives 'a' and 29 gives 'z'.
    if (usage >= 4 && usage <= 29) return char((shift ? 'A' : 'a') + usage - 4);
    // The digit keys start at 1 and end with 0, hence the order of the tables: 30 is '1' or '!',
    // 39 is '0' or ')'.
    if (usage >= 30 && usage <= 39) {
        static const char digits[] = "1234567890", shifted[] = "!@#$%^&*()";
        return (shift ? shifted : digits)[usage - 30];
    }
    switch (usage) {
    case 44: return ' ';
    case 45: return shift ? '_' : '-';
    case 46: return shift ? '+' : '=';
    case 54: return shift ? '<' : ',';
    case 55: return shift ? '>' : '.';
    case 56: return shift ? '?' : '/';
    // Zero tells onKey that the key types nothing.
    default: return 0;
    }
}

// Names for the log only. The mask ignores the upper 16 bits, so lock keys are also found when the
// low half is 0xFF00 plus the usage: 0xFF39 is 57 with that marker. An unknown key gives nullptr.
const char* UsageName(uint32_t usage) {
    switch (usage & 0xFFFF) {
    case 40: return "Enter";
    case 41: return "Escape";
    case 42: return "Backspace";
    case 43: return "Tab";
    case 57: return "CapsLock";
    case 0xFF39: return "CapsLock(led off)";
    case 71: return "ScrollLock";
    case 0xFF47: return "ScrollLock(led off)";
    case 83: return "NumLock";
    case 0xFF53: return "NumLock(led off)";
    case 224: return "LeftCtrl";
    case 225: return "LeftShift";
    case 226: return "LeftAlt";
    case 228: return "RightCtrl";
    case 229: return "RightShift";
    case 230: return "RightAlt";
    default: return nullptr;
    }
}

// The arrow cursor: black outline, white body, and a shadow along its right side, which a
// mask cursor draws by inverting the screen and an alpha cursor as half-transparent black.
constexpr int kCurW = 12, kCurH = 19;
const char* const kArrow[kCurH] = {
    "Xs..........", "XXs.........", "XoXs........", "XooXs.......", "XoooXs......", "XooooXs.....", "XoooooXs....",
    "XooooooXs...", "XoooooooXs..", "XooooooooXs.", "XoooooooooXs", "XooooooXXXXX", "XoooXooXs...", "XooXXooXs...",
    "XoXssXooXs..", "XXs..XooXs..", "Xs....XooXs.", "......XooXs.", ".......XXs..",
};

// Pattern word of one arrow pixel: blue, green, red nibbles; bits 12-15 by cursor type.
uint16_t ArrowWord(char p, uint32_t type) {
    // For type 0 the top bits choose the effect: 0x8000 leaves the screen alone, 0xC000 inverts
    // it, and 0 shows the colour. For other types the top nibble is the opacity: 0xF is solid, 8
    // about half, 0 invisible.
    if (type == 0) return p == 'X' ? 0x0000 : p == 'o' ? 0x0FFF : p == 's' ? 0xC000 : 0x8000;
    return p == 'X' ? 0xF000 : p == 'o' ? 0xFFFF : p == 's' ? 0x8000 : 0x0000;
}

// The arrow composed into a frame at (x, y), as a host's pointer appears in the video of a
// BMC in overlay mode 0; the shadow darkens what is under it.
void DrawArrow(Image& img, int x0, int y0) {
    for (int y = 0; y < kCurH; y++) {
        int iy = y0 + y;
        if (iy < 0 || iy >= img.height) continue;
        for (int x = 0; x < kCurW; x++) {
            int ix = x0 + x;
            if (ix < 0 || ix >= img.width) continue;
            char p = kArrow[y][x];
            uint32_t& d = img.at(ix, iy);
            if (p == 'X')
                d = 0x000000;
            else if (p == 'o')
                d = 0xFFFFFF;
            else if (p == 's')
                d = (d >> 1) & 0x7F7F7F;
        }
    }
}

}  // namespace

Session::Session(Server& server, int fd, int number) : server_(server), conn_(fd), number_(number) {
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    eventEncrypt_ = server.cfg().eventEncrypt;
    mouseMode_ = server.cfg().mouseMode;
    if (server.cfg().haveEventKey)
        cipher_ = std::make_unique<EventCipher>(server.cfg().eventKey.data(), server.cfg().eventIv.data());
    auto sz = server.cfg().sizes[0];
    cursorX_ = sz.first / 2;
    cursorY_ = sz.second / 2;
}

// run() has already detached the session, so no other thread can still post to the descriptor
// closed here.
Session::~Session() {
    if (wakeFd_ >= 0) close(wakeFd_);
}

void Session::logf(const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    Log("conn=%d %s", number_, buf);
}

// May be called from any thread: it queues a whole message and leaves the sending to the session's
// own thread, so it cannot land in the middle of another message. Server calls it while holding
// mu_, so nothing that takes mu_ may run under postMu_.
void Session::post(std::vector<uint8_t> msg) {
    {
        std::lock_guard<std::mutex> g(postMu_);
        posted_.push_back(std::move(msg));
    }
    // Raising the counter makes the descriptor readable, which ends even a poll without a timeout.
    uint64_t one = 1;
    if (write(wakeFd_, &one, sizeof one) < 0) {
        // The counter cannot overflow in practice; the message still goes out on the next tick.
    }
}

// The counter is cleared before the queue is taken. A message posted in between is either taken
// now or leaves the counter raised for another pass; the other order could lose the wake-up. The
// swap also keeps the socket write outside the lock, so a slow viewer does not hold up the threads
// that post.
void Session::drainPosted() {
    uint64_t n;
    while (read(wakeFd_, &n, sizeof n) > 0) {
    }
    std::vector<std::vector<uint8_t>> msgs;
    {
        std::lock_guard<std::mutex> g(postMu_);
        msgs.swap(posted_);
    }
    for (auto& m : msgs) conn_.write(m.data(), m.size());
}

// No exception may leave this function, since that would end the whole process from a thread. A
// refused login returns normally; the other endings arrive as exceptions and are logged with their
// reason.
void Session::run() {
    std::string peer = PeerName(conn_.fd());
    who_ = "?@" + peer;
    logf("connected from %s", peer.c_str());
    try {
        handshake();
        if (login()) {
            serverInit();
            loop();
        } else {
            logf("closed after refused login");
        }
    } catch (const ConnError& e) {
        logf("closed: %s (updates=%ld keys=%ld pointer=%ld other=%ld)", e.what(), nUpdates_, nKeys_, nPointer_,
             nOther_);
    } catch (const std::exception& e) {
        logf("closed: error: %s", e.what());
    }
    // Reached on every path, so the server does not keep a pointer to a session that is about to
    // be destroyed. Refused clients were never attached.
    if (loggedIn_) server_.detach(this);
}

// The client must send back the same 12 version bytes, then pick one of the offered security
// types. The choice is only checked and logged; login() follows whichever it was.
void Session::handshake() {
    const Config& c = server_.cfg();
    conn_.write(c.versionText.data(), 12);
    char answer[13] = {};
    conn_.read(answer, 12);
    if (memcmp(answer, c.versionText.data(), 12) != 0) {
        // The answer goes into the log, so unprintable bytes become dots. Zero bytes stay and end
        // the text.
        for (char& ch : answer)
            if (ch && (ch < 32 || ch > 126)) ch = '.';
        throw ConnError(std::string("client answered version \"") + answer + "\"");
    }
    // A count of 0 announces failure and is followed by a reason with its length: 28 bytes here,
    // without the terminating zero.
    if (c.securityTypes.empty()) {
        static const char reason[] = "No security types configured";
        conn_.send(Msg().u8(0).u32(sizeof reason - 1).bytes(reason, sizeof reason - 1));
        conn_.shutdownWrite();
        throw ConnError("offered no security types (--security none)");
    }
    Msg sec;
    sec.u8(uint32_t(c.securityTypes.size()));
    sec.bytes(c.securityTypes.data(), c.securityTypes.size());
    conn_.send(sec);
    uint8_t chosen = conn_.read8();
    bool offered = false;
    for (uint8_t t : c.securityTypes) offered |= t == chosen;
    if (!offered) throw ConnError("client chose security type " + std::to_string(chosen) + ", not offered");
    logf("version ok, security type %u", chosen);
}

// Sends 24 random bytes, then reads the user name and password as two fields of 24 bytes each.
// Returns false after a refusal; a broken connection throws instead.
bool Session::login() {
    const Config& c = server_.cfg();
    uint8_t challenge[24];
    std::random_device rd;
    for (auto& b : challenge) b = uint8_t(rd());
    conn_.write(challenge, 24);

    uint8_t cred[48];
    conn_.read(cred, 48);
    // A name that fills all 24 bytes has no terminator, so the length is bounded.
    std::string user(reinterpret_cast<char*>(cred), strnlen(reinterpret_cast<char*>(cred), 24));
    // The expected credentials are laid out as on the wire and all 48 bytes are compared, padding
    // included.
    Msg want;
    want.text(c.user, 24).text(c.password, 24);
    bool ok = memcmp(cred, want.b.data(), 48) == 0;
    // Both copies are wiped as soon as the result is known; unlike memset, this call is not
    // optimised away.
    explicit_bzero(cred, sizeof cred);
    explicit_bzero(want.b.data(), want.b.size());
    // This form goes into the log and, through who_, to other viewers, so unprintable characters
    // are replaced.
    std::string shown = user;
    for (char& ch : shown)
        if (ch < 32 || ch > 126) ch = '?';
    who_ = shown + "@" + PeerName(conn_.fd());
    if (!ok) {
        const std::string& reason = c.refusalText;
        Msg m;
        m.u32(1).u32(uint32_t(reason.size())).bytes(reason.data(), reason.size());
        conn_.send(m);
        logf("login refused user=%s", shown.c_str());
        conn_.shutdownWrite();
        return false;
    }
    conn_.send(Msg().u32(0));
    uint8_t shared = conn_.read8();
    // Taken only after success, so refused logins use up no session number.
    sessionId_ = server_.nextSessionId();
    logf("login ok user=%s session=%u shared=%u", shown.c_str(), sessionId_, shared);
    return true;
}

void Session::serverInit() {
    const Config& c = server_.cfg();
    auto sz = c.sizes[size_t(gSizeSwitches.load()) % c.sizes.size()];
    Msg m;
    m.u16(uint32_t(sz.first)).u16(uint32_t(sz.second));
    m.u8(32).u8(24).u8(0).u8(1);    // bpp, depth, big-endian, true colour
    m.u16(255).u16(255).u16(255);   // maxima
    m.u8(16).u8(8).u8(0).zeros(3);  // shifts, padding
    if (c.hostile == Hostile::HugeName) {
        m.u32(0xFFFFFFFFu).bytes("corvane", 7);
        conn_.send(m);
        logf("hostile huge-name: announced a 4 GiB desktop name, closing");
        conn_.shutdownWrite();
        throw ConnError("hostile huge-name sent");
    }
    m.u32(uint32_t(c.desktopName.size())).bytes(c.desktopName.data(), c.desktopName.size());
    m.zeros(4);
    m.u32(sessionId_);
    m.bytes(c.viewerConfig.data(), 4);
    conn_.send(m);

    encoder_ = CreateEncoder(server_.encoderName(), c.encoderOptions);
    if (!encoder_) throw std::runtime_error("encoder " + server_.encoderName() + " is not available");

    loggedIn_ = true;
    secondary_ = !server_.attach(this);
    if (secondary_ && c.singleSession) logf("single-session: another viewer is connected, serving 1x1 updates");
    if (c.announceInfo) sendInfo(true);
    lastPower_ = server_.machine().at(NowMs()).power;
}

// The keyboard form carries two keyboard bytes followed by the three mouse bytes; the other form
// has the mouse bytes alone. Both record the power state they reported, which keeps tick() from
// sending it again.
void Session::sendInfo(bool keyboard) {
    const Config& c = server_.cfg();
    int power = server_.machine().at(NowMs()).power;
    Msg m;
    if (keyboard)
        m.u8(wire::kKeyboardInfo).u8(uint32_t(eventEncrypt_)).u8(uint32_t(c.keyboardType));
    else
        m.u8(wire::kMouseInfo);
    m.u8(uint32_t(eventEncrypt_)).u8(uint32_t(mouseMode_)).u8(uint32_t(power));
    conn_.send(m);
    lastPower_ = power;
    logf("sent %s encrypt=%d mode=%d power=%d", keyboard ? "keyboard+mouse info (53)" : "mouse info (55)",
         eventEncrypt_, mouseMode_, power);
}

void Session::loop() {
    const Config& c = server_.cfg();
    // Zero means that keep-alives are off.
    nextKeepAlive_ = c.keepAliveSec > 0 ? NowMs() + c.keepAliveSec * 1000LL : 0;
    for (;;) {
        int timeout = -1;
        int64_t now = NowMs();
        // An overdue keep-alive must give 0, because poll takes a negative timeout as waiting
        // forever. If it is due in 4000 ms while a request is pending, the next line cuts the wait
        // to 50 ms; if due in 30 ms, it stays 30.
        if (nextKeepAlive_) timeout = int(std::max<int64_t>(0, nextKeepAlive_ - now));
        // Waiting requests and the power phase are looked at a few times a second.
        if (pending_ || c.cursor || lastPower_ >= 0) timeout = timeout < 0 ? 50 : std::min(timeout, 50);
        pollfd pf[2] = {{conn_.fd(), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        int r = poll(pf, 2, timeout);
        // An interrupting signal is no error: the pass goes on to tick(), which can pick up a size
        // switch at once.
        if (r < 0 && errno != EINTR) throw ConnError(std::string("poll: ") + strerror(errno));
        if (r > 0 && (pf[1].revents & POLLIN)) drainPosted();
        // Hang-up and error also lead to a read, so the end of the connection surfaces there
        // instead of making poll return at once again and again.
        if (r > 0 && (pf[0].revents & (POLLIN | POLLHUP | POLLERR))) handleMessage(conn_.read8());
        tick();
    }
}

void Session::tick() {
    const Config& c = server_.cfg();
    int64_t now = NowMs();
    if (nextKeepAlive_ && now >= nextKeepAlive_) {
        conn_.send(Msg().u8(wire::kKeepAlive).u8(1));
        nextKeepAlive_ = now + c.keepAliveSec * 1000LL;
    }
    int power = server_.machine().at(now).power;
    if (power != lastPower_) sendInfo(false);  // the viewer shows the power state from this
    if (pending_) trySendUpdate();
    if ((c.cursor || cursorRequested_) && cursorPatternSent_ &&
        (cursorX_ != cursorSentX_ || cursorY_ != cursorSentY_) && (cursorRequested_ || c.overlay != 1))
        sendCursor(false);
}

void Session::handleMessage(uint8_t type) {
    switch (type) {
    case wire::kUpdateRequest: onUpdateRequest(); return;
    case wire::kKeyEvent: onKey(); return;
    case wire::kPointerEvent: onPointer(); return;
    case wire::kMouseSync: logf("mouse-sync value=%u", conn_.read16()); break;
    case wire::kMouseReset: logf("mouse-reset mode=%u", conn_.read8()); break;
    case wire::kScreenPosition: {
        uint32_t x = conn_.read32(), y = conn_.read32();
        logf("screen-position x=%d y=%d", int32_t(x), int32_t(y));
        break;
    }
    case wire::kKeepAliveAnswer: logf("keepalive-answer flag=%u", conn_.read8()); break;
    case wire::kCalibration: logf("calibration value=%u", conn_.read8()); break;
    case wire::kCursorPositionRequest:
        logf("cursor-position-request");
        if (!cursorPatternSent_)
            sendCursor(true);
        else if (cursorX_ != cursorSentX_ || cursorY_ != cursorSentY_)
            sendCursor(false);
        else
            cursorRequested_ = true;  // answered when the pointer moves
        break;
    case wire::kPowerAction: {
        uint8_t action = conn_.read8();
        const char* what = server_.machine().action(action, NowMs());
        if (server_.setup() && (action == 1 || action == 2)) server_.setup()->Reboot(NowMs());
        logf("power action=%u (%s)", action, what);
        break;
    }
    case wire::kVideoSettings: {
        uint16_t level = conn_.read16(), mode = conn_.read16();
        logf("video-settings level=%u mode=%u", level, mode);
        break;
    }
    case wire::kKeyboardInfoRequest:
        logf("keyboard-info-request");
        sendInfo(true);
        break;
    case wire::kPointerType: {
        uint8_t enc = conn_.read8(), mode = conn_.read8();
        eventEncrypt_ = enc;
        mouseMode_ = mode;
        logf("pointer-type encrypt=%u mode=%u", enc, mode);
        break;
    }
    case wire::kMouseInfoRequest:
        logf("mouse-info-request");
        sendInfo(false);
        break;
    case wire::kPrivilegeRequest: onPrivilegeRequest(); break;
    case wire::kMouseHotPlug: logf("mouse-hot-plug"); break;
    case wire::kQos: {
        uint32_t q[3] = {conn_.read32(), conn_.read32(), conn_.read32()};
        logf("qos a=%d b=%d c=%d", int32_t(q[0]), int32_t(q[1]), int32_t(q[2]));
        break;
    }
    case wire::kLanguageRequest: {
        uint32_t a = server_.uiLang[0].load(), bb = server_.uiLang[1].load();
        logf("ui-language-request (answer %u,%u)", a, bb);
        conn_.send(Msg().u8(wire::kLanguageReport).u32(a).u32(bb));
        break;
    }
    case wire::kLanguageSet: {
        uint32_t a = conn_.read32(), bb = conn_.read32();
        server_.uiLang[0] = a;
        server_.uiLang[1] = bb;
        logf("ui-language-set a=%u b=%u", a, bb);
        break;
    }
    default: throw ConnError("unknown message type " + std::to_string(type) + ", cannot stay in step");
    }
    nOther_++;
}

// The requested rectangle is only logged and compared with the last one; updates cover the whole
// screen. nUpdates_ counts requests, while updatesSent_ counts answers.
void Session::onUpdateRequest() {
    uint8_t incr = conn_.read8();
    uint32_t r[4] = {conn_.read16(), conn_.read16(), conn_.read16(), conn_.read16()};
    nUpdates_++;
    // One line per change of request kind keeps the log readable at video rates.
    if (server_.cfg().logUpdates || int(incr) != lastReqIncremental_ || memcmp(r, lastReqRect_, sizeof r) != 0)
        logf("update-request incremental=%u x=%u y=%u w=%u h=%u", incr, r[0], r[1], r[2], r[3]);
    lastReqIncremental_ = incr;
    memcpy(lastReqRect_, r, sizeof r);
    // Requests that arrive before an answer merge into one. A full request wins in either order:
    // it turns a waiting incremental one into a full one, and a later incremental one does not
    // weaken it.
    if (!pending_)
        pendingIncremental_ = incr != 0;
    else if (incr == 0)
        pendingIncremental_ = false;
    pending_ = true;
    trySendUpdate();
}

void Session::onKey() {
    uint8_t b[wire::kInputEventBytes - 1];  // after the type byte
    conn_.read(b, sizeof b);
    uint32_t key = uint32_t(b[4]) << 24 | uint32_t(b[5]) << 16 | uint32_t(b[6]) << 8 | b[7];
    bool down = b[1] != 0;
    nKeys_++;
    char ch = UsageChar(key, shift_);
    const char* name = UsageName(key);
    char desc[40] = "";
    if (ch)
        snprintf(desc, sizeof desc, " '%c'", ch);
    else if (name)
        snprintf(desc, sizeof desc, " %s", name);
    logf("key down=%u key=0x%08x%s%s", b[1], key, desc, b[0] ? " (encryption flag set)" : "");
    if (key == 225 || key == 229) shift_ = down;
    int closeKeys = server_.cfg().closeAfterKeys, k = server_.cfg().closeConnections;
    if (closeKeys > 0 && nKeys_ >= closeKeys && (k == 0 || number_ <= k)) {
        conn_.shutdownWrite();
        throw ConnError("closing after " + std::to_string(closeKeys) + " keys (--close-after-keys)");
    }
    if (!down) return;
    if (SetupFirmware* f = server_.setup()) {
        const std::string line = f->Key(key & 0xFFFF, NowMs());
        if (!line.empty()) logf("%s", line.c_str());
    }
    if (ch && typed_.size() < 40) typed_ += ch;
    if (key == 42 && !typed_.empty()) typed_.pop_back();
    if (key == 40) typed_.clear();
}

// The body is read in full before the flag is looked at, so the stream stays in step even if the
// event cannot be decrypted. After the flag come 16 bytes, either plain or one encrypted block.
void Session::onPointer() {
    uint8_t b[wire::kInputEventBytes - 1];  // after the type byte
    conn_.read(b, sizeof b);
    nPointer_++;
    uint8_t plain[16];
    if (b[0] == 0) {
        memcpy(plain, b + 1, 16);
    } else if (cipher_) {
        cipher_->decrypt(b + 1, plain);
    } else {
        // The hint is logged once per connection. The event is dropped and the pointer stays where
        // it was.
        if (!warnedNoKey_) logf("pointer events are encrypted but CORVANE_EVENT_KEY/CORVANE_EVENT_IV are not set");
        warnedNoKey_ = true;
        logf("pointer encrypted=1 undecrypted");
        return;
    }
    // Byte 0 holds the buttons, then come x and y with the high byte first: 02 80 is 640.
    int x = plain[1] << 8 | plain[2], y = plain[3] << 8 | plain[4];
    logf("pointer encrypted=%u buttons=0x%02x x=%d y=%d", b[0] ? 1 : 0, plain[0], x, y);
    cursorX_ = x;
    cursorY_ = y;
}

void Session::onPrivilegeRequest() {
    uint8_t head[8], data[wire::kPrivilegeRequestData];
    conn_.read(head, 8);
    conn_.read(data, sizeof data);
    uint32_t kind = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
    char text[sizeof data + 1];
    for (size_t i = 0; i < sizeof data; i++)
        text[i] = data[i] >= 32 && data[i] <= 126 ? char(data[i]) : (data[i] ? '.' : ' ');
    text[sizeof data] = 0;
    for (int i = 63; i >= 0 && text[i] == ' '; i--) text[i] = 0;
    logf("privilege-request kind=%u data=\"%s\"", kind, text);
    server_.forwardPrivilegeRequest(this, kind, data);
}

// Sends one rectangle at 0,0: a 24-byte header ending in the payload length, then the payload. An
// empty payload is sent as length 0.
void Session::sendUpdate(uint32_t w, uint32_t h, uint32_t encoding, const std::vector<uint8_t>& payload) {
    Msg m;
    m.u8(wire::kFramebufferUpdate).u8(0).u16(1).u16(0).u16(0).u16(w).u16(h).u32(encoding).u32(server_.cfg().overlay);
    m.u32(uint32_t(payload.size()));
    conn_.send(m);
    conn_.write(payload.data(), payload.size());
}

bool Session::sendHostile() {
    const Config& c = server_.cfg();
    auto sz = c.sizes[0];
    uint32_t enc = encoder_->encoding();
    std::mt19937 rng(1234);
    auto noise = [&](size_t n) {
        std::vector<uint8_t> v(n);
        for (auto& x : v) x = uint8_t(rng());
        return v;
    };
    Image img = server_.scene().render(sz.first, sz.second, SceneState{});
    const char* name = HostileName(c.hostile);
    logf("hostile %s", name);
    Msg m;
    // An update header of the first size that announces `length` payload bytes, whatever follows.
    auto updateHeader = [&](uint32_t length) {
        m.u8(wire::kFramebufferUpdate).u8(0).u16(1).u16(0).u16(0).u16(uint32_t(sz.first)).u16(uint32_t(sz.second));
        m.u32(enc).u32(0).u32(length);
    };
    switch (c.hostile) {
    case Hostile::HugeLength:
        updateHeader(0x7FFFFFFFu);
        conn_.send(m);
        conn_.write(noise(65536).data(), 65536);
        conn_.shutdownWrite();
        throw ConnError("hostile huge-length sent");
    case Hostile::Oversize: sendUpdate(uint32_t(sz.first), uint32_t(sz.second), enc, noise(7u << 20)); return true;
    case Hostile::Truncated:
        updateHeader(100000);
        conn_.send(m);
        conn_.write(noise(100).data(), 100);
        conn_.shutdownWrite();
        throw ConnError("hostile truncated sent");
    case Hostile::Garbage: sendUpdate(uint32_t(sz.first), uint32_t(sz.second), enc, noise(4096)); return true;
    case Hostile::NegativeLength:
        updateHeader(uint32_t(-5));
        conn_.send(m);
        return true;
    case Hostile::HugeScreen: sendUpdate(4096, 4096, enc, encoder_->encode(img, nullptr)); return true;
    case Hostile::OneByOne: sendUpdate(1, 1, enc, encoder_->encode(img, nullptr)); return true;
    case Hostile::UnknownEncoding: sendUpdate(uint32_t(sz.first), uint32_t(sz.second), 12345, noise(100)); return true;
    case Hostile::HugeCursor: {
        m.u8(wire::kCursorShape).u32(0).u32(0).u32(1000).u32(1000).u32(1).u32(0);
        conn_.send(m);
        std::vector<uint8_t> pattern(2000000, 0x80);
        conn_.write(pattern.data(), pattern.size());
        return false;  // the update request still waits for its update
    }
    case Hostile::UnknownType: conn_.send(Msg().u8(200)); return false;
    default: return false;
    }
}

void Session::trySendUpdate() {
    const Config& c = server_.cfg();
    if (c.hostile != Hostile::None && updatesSent_ + 1 == c.hostileAt) {
        updatesSent_++;
        if (sendHostile()) {
            pending_ = false;
            havePrev_ = false;
            return;
        }
    }

    if (secondary_ && c.singleSession) {
        sendUpdate(1, 1, encoder_->encoding(), encoder_->encode(Image(1, 1), nullptr));
        pending_ = false;
        updatesSent_++;
        closeIfDone();
        return;
    }

    if (const Precomputed* pre = server_.precomputed()) {
        int n = int(pre->frames.size());
        bool full = !pendingIncremental_ || preIndex_ < 0 || c.fullMotion;
        const std::vector<uint8_t>* payload;
        if (full) {
            preIndex_ = (preIndex_ + 1) % n;
            payload = &pre->full[size_t(preIndex_)];
        } else {
            payload = &pre->step[size_t(preIndex_)];
            preIndex_ = (preIndex_ + 1) % n;
        }
        const Image& f = pre->frames[size_t(preIndex_)];
        sendUpdate(uint32_t(f.width), uint32_t(f.height), pre->encoding, *payload);
        pending_ = false;
        updatesSent_++;
        closeIfDone();
        return;
    }

    int64_t sizeIndex = gSizeSwitches.load() + (c.sizeCycle > 0 ? updatesSent_ / c.sizeCycle : 0);
    auto sz = c.sizes[size_t(sizeIndex % int64_t(c.sizes.size()))];
    if (int mw = encoder_->maxWidth(); mw && sz.first > mw) sz.first = mw;
    if (int mh = encoder_->maxHeight(); mh && sz.second > mh) sz.second = mh;

    Machine::View v = server_.machine().at(NowMs());
    SceneState s;
    s.phase = v.phase;
    s.step = v.step;
    s.frame = c.animate == Animate::Frame ? frameNo_ : -1;
    s.clockSec = c.animate == Animate::None ? -1 : int64_t(time(nullptr));
    s.typed = typed_;
    if (SetupFirmware* f = server_.setup()) {
        CellScreen t = f->Screen(NowMs(), typed_);
        s.cells = std::move(t.codes);
        s.attrs = std::move(t.attrs);
        s.frame = -1;  // the firmware's screens hold still
    }
    bool full = !pendingIncremental_ || !havePrev_ || prev_.width != sz.first || prev_.height != sz.second;
    bool drawPointer = c.overlay == 0 && c.pointerInVideo && nPointer_ > 0;
    int px = drawPointer ? cursorX_ : -1, py = drawPointer ? cursorY_ : -1;
    bool pointerMoved = px != drawnX_ || py != drawnY_;
    if (!full && s == prevState_ && !pointerMoved) return;  // same picture: no need to render it to find out
    Image img = server_.scene().render(sz.first, sz.second, s);
    if (drawPointer) DrawArrow(img, px, py);
    drawnX_ = px;
    drawnY_ = py;

    std::vector<uint8_t> payload = encoder_->encode(img, full ? nullptr : &prev_);
    if (!full && payload.empty()) {
        prevState_ = s;  // nothing the format shows changed: the request waits
        return;
    }
    // Written before the update leaves, so a viewer may compare as soon as it has decoded.
    if (!c.dumpDir.empty()) {
        char name[64];
        snprintf(name, sizeof name, "/conn-%d-frame-%lld.ppm", number_, (long long)updatesSent_);
        SavePpm(c.dumpDir + name, img);
    }
    sendUpdate(uint32_t(img.width), uint32_t(img.height), encoder_->encoding(), payload);
    prev_ = std::move(img);
    prevState_ = s;
    havePrev_ = true;
    pending_ = false;
    updatesSent_++;
    frameNo_++;
    if (c.cursor && !cursorPatternSent_) sendCursor(true);
    closeIfDone();
}

// With closeConnections = 0 the limit applies to every connection, otherwise only to those
// numbered up to it: with closeAfter 5 and closeConnections 1, the first connection ends after
// five updates and a reconnecting viewer is served on.
void Session::closeIfDone() {
    int n = server_.cfg().closeAfter, k = server_.cfg().closeConnections;
    if (n > 0 && updatesSent_ >= n && (k == 0 || number_ <= k)) {
        conn_.shutdownWrite();
        throw ConnError("closing after " + std::to_string(n) + " updates (--close-after)");
    }
}

// Sends position and size, and on request the pattern: 12 x 19 words, 456 bytes. Storing the sent
// position keeps tick() quiet until the pointer moves again, and a waiting position request counts
// as answered.
void Session::sendCursor(bool withPattern) {
    Msg m;
    m.u8(wire::kCursorShape).u32(uint32_t(cursorX_)).u32(uint32_t(cursorY_));
    m.u32(kCurW).u32(kCurH);
    if (withPattern) {
        uint32_t type = server_.cfg().cursorType;
        m.u32(1).u32(type);  // pattern follows
        for (int y = 0; y < kCurH; y++)
            for (int x = 0; x < kCurW; x++) {
                uint16_t w = ArrowWord(kArrow[y][x], type);
                m.u8(w & 0xFFu).u8(uint32_t(w) >> 8);  // words low byte first
            }
        cursorPatternSent_ = true;
    } else {
        m.u32(0);
    }
    conn_.send(m);
    cursorSentX_ = cursorX_;
    cursorSentY_ = cursorY_;
    cursorRequested_ = false;
}

}  // namespace bmcsim
