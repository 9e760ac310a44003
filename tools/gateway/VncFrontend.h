#pragma once
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AuthThrottle.h"
#include "ConsoleSource.h"
#include "MaskedSecret.h"
#include "Users.h"

typedef struct _rfbScreenInfo* rfbScreenInfoPtr;
typedef struct _rfbClientRec* rfbClientPtr;

namespace gateway {

class TlsTerminator;
class SharedEncoder;

// Where the clients' input goes.
class InputSink {
public:
    virtual ~InputSink() = default;
    virtual void key(uint32_t usage, bool down) = 0;
    virtual void pointer(int x, int y, int buttons) = 0;
    // True when it went to the BMC (false: no session to send it on).
    virtual bool power(PowerAction action) = 0;
    virtual void refresh() = 0;
};

// The VNC side: one LibVNCServer screen whose frame buffer all clients share, each client
// on threads of its own (LibVNCServer's threaded mode), so that no client waits on another.
// Plain RFB clients are authenticated by the gateway (serveRfb) and handed over at their
// initialisation; WebSocket clients go to LibVNCServer whole (addWebSocket). run() keeps
// house: new sizes, and clients that have not authenticated in time are cut off. The
// console side (ConsoleListener calls, banner) runs on another thread; frame buffer and
// size meet under one lock.
class VncFrontend : public ConsoleListener {
public:
    static constexpr int kMaxClients = 64;  // served at once, all addresses, by default
    struct Options {
        std::vector<MaskedSecret> passwords;          // full access
        std::vector<MaskedSecret> viewOnlyPasswords;  // input ignored
        std::string tlsUser;                          // VeNCrypt (with setTls), full access
        MaskedSecret tlsPassword;
        bool pasteAsKeys = false;
        bool power = true;  // XVP offered and obeyed
        std::string desktopName = "corvane console";
        // VeNCrypt's user name and password checked per person (the role, or -1 when wrong);
        // offered with setTls.
        std::function<int(const std::string& user, const std::string& password)> person;
        int maxClients = kMaxClients;  // served at once
        int idleSeconds = 0;           // a client without input this long is cut off; 0 never
        // Whether a log-in's cookie session is still open (a WebSocket it admitted ends
        // with it: expired, logged out elsewhere).
        std::function<bool(const std::string& session)> sessionAlive;
    };
    // Someone watching, for the index and the page.
    struct Watcher {
        std::string name;  // "" for a client of a shared VNC password
        Role role;
        std::string address;
    };

    VncFrontend(const Options& options, InputSink& sink);
    ~VncFrontend() override;
    VncFrontend(const VncFrontend&) = delete;
    VncFrontend& operator=(const VncFrontend&) = delete;

    static constexpr int kPreAuthSeconds = 10;  // a WebSocket client's handshake and log-in

    // On the connection's own thread: the RFB handshake and VNC authentication within their
    // time limits, then the client is LibVNCServer's. Takes fd.
    void serveRfb(int fd, const std::string& peer, int relayPort = 0);
    // A WebSocket upgrade request (not yet read) for LibVNCServer, which authenticates it;
    // refused with 429 while the address must wait. Takes fd.
    void addWebSocket(int fd, const std::string& peer, int relayPort = 0);
    // The same for a WebSocket whose person was admitted already (the log-in's cookie or the
    // rack's header): no VNC password is asked, the role applies.
    void addWebSocket(int fd, const std::string& peer, int relayPort, const Person& who);
    // VeNCrypt for VNC clients, with this certificate. Set before connections come.
    void setTls(TlsTerminator* tls) { tls_ = tls; }
    // The cookie sessions' check (Options::sessionAlive). Set before connections come.
    void setSessionCheck(std::function<bool(const std::string&)> f) { options_.sessionAlive = std::move(f); }
    // Keeps house until stop is set; wakes at least every 200 ms to look at it (every
    // second while there is no client).
    void run(const std::atomic<bool>& stop);
    void wake();
    // Ends every client (before the frontend goes).
    void dropAll();

    void resized(const FrameView& frame) override;
    void changed(const FrameView& frame, const std::vector<Rect>& rects) override;
    void cursor(const CursorImage& c) override;
    // A line of text over the current picture (console lost, connecting...); an empty
    // text shows nothing new.
    void banner(const std::string& text);

    int clients() const { return clients_.load(); }
    std::vector<Watcher> watchers();
    // Ends the clients of a person whose role is above maxRole (-1: all), or of the given
    // cookie session; how many.
    int endPerson(const std::string& name, int maxRole);
    int endSession(const std::string& session);
    AuthThrottle& throttle() { return throttle_; }
    // Nobody reads the picture: its memory goes back to the system (it reads as black
    // until the next copy).
    void releasePicture();
    // An eventfd written to whenever a client comes or goes (-1: none).
    void notifyClients(int eventFd) { clientsFd_ = eventFd; }
    // The current picture scaled down to at most maxW pixels wide, as RGB rows.
    bool thumbnail(int maxW, std::vector<uint8_t>& rgb, int& w, int& h);

private:
    friend struct FrontendHooks;
    bool copyLocked(const FrameView& f, Rect& r);
    void markLocked(const std::vector<Rect>& rects);
    void resizeLocked(int w, int h);
    void tellNewSizeLocked();
    void cutSlowStarters();
    bool start(int fd, const std::string& peer, int relayPort, bool viewOnly, bool attempt, int minor,
               const Person* who = nullptr);
    void houseKeepClients();

    Options options_;
    InputSink& sink_;
    rfbScreenInfoPtr screen_ = nullptr;
    std::unique_ptr<SharedEncoder> shared_;  // null: every client encodes alone
    std::atomic<bool> cursorShown_{false};   // a BMC cursor image is set on the screen
    unsigned char* fb_ = nullptr;
    static constexpr size_t kMinCapacity = size_t(2560) * 1600 * 4;
    size_t capacity_ = 0;  // bytes of fb_, never less than an earlier buffer's
    std::deque<std::pair<unsigned char*, std::chrono::steady_clock::time_point>> graveyard_;
    int width_ = 0, height_ = 0;
    std::atomic<unsigned> sizeGeneration_{0};  // read by the new-client hook outside the lock
    int rShift_ = 0, gShift_ = 8, bShift_ = 16;
    std::mutex mu_;
    std::mutex wakeMu_;
    std::condition_variable wakeCv_;
    bool woken_ = false;
    std::atomic<int> clients_{0};
    std::atomic<int> clientsFd_{-1};
    void clientsChanged();
    std::atomic<int> starting_{0};
    AuthThrottle throttle_;
    TlsTerminator* tls_ = nullptr;
};

}  // namespace gateway
