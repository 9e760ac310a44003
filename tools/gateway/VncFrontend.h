#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "AuthThrottle.h"
#include "ConsoleSource.h"

typedef struct _rfbScreenInfo* rfbScreenInfoPtr;
typedef struct _rfbClientRec* rfbClientPtr;

namespace gateway {

// Where the clients' input goes.
class InputSink {
public:
    virtual ~InputSink() = default;
    virtual void key(uint32_t usage, bool down) = 0;
    virtual void pointer(int x, int y, int buttons) = 0;
    virtual void power(PowerAction action) = 0;
    virtual void refresh() = 0;
};

// The VNC side: one LibVNCServer screen whose frame buffer all clients share. Connections
// arrive already accepted (addConnection); run() serves them on its thread. The console
// side (ConsoleListener calls, banner) runs on another thread; both meet under one lock.
class VncFrontend : public ConsoleListener {
public:
    struct Options {
        std::vector<std::string> passwords;          // full access
        std::vector<std::string> viewOnlyPasswords;  // input ignored
        bool pasteAsKeys = false;
        bool power = true;  // XVP offered and obeyed
        std::string desktopName = "corvane console";
    };

    VncFrontend(const Options& options, InputSink& sink);
    ~VncFrontend() override;
    VncFrontend(const VncFrontend&) = delete;
    VncFrontend& operator=(const VncFrontend&) = delete;

    // Any thread: a connected socket for LibVNCServer (RFB or a WebSocket upgrade request).
    void addConnection(int fd);
    // Serves clients until stop is set; wakes at least every 200 ms to look at it.
    void run(const std::atomic<bool>& stop);
    void wake();

    void resized(const FrameView& frame) override;
    void changed(const FrameView& frame, const std::vector<Rect>& rects) override;
    void cursor(const CursorImage& c) override;
    // A line of text over the current picture (console lost, connecting...); an empty
    // text shows nothing new.
    void banner(const std::string& text);

    int clients() const { return clients_.load(); }
    // A client relayed from our TLS end arrives from 127.0.0.1:relayPort; its real address.
    void alias(int relayPort, const std::string& peer);
    AuthThrottle& throttle() { return throttle_; }
    // The current picture scaled down to at most maxW pixels wide, as RGB rows.
    bool thumbnail(int maxW, std::vector<uint8_t>& rgb, int& w, int& h);

private:
    friend struct FrontendHooks;
    void copyLocked(const FrameView& f, const Rect& r);
    void resizeLocked(int w, int h);
    void tellNewSizeLocked();

    Options options_;
    InputSink& sink_;
    rfbScreenInfoPtr screen_ = nullptr;
    std::vector<char*> passwordList_;
    unsigned char* fb_ = nullptr;
    int width_ = 0, height_ = 0;
    std::atomic<unsigned> sizeGeneration_{0};  // read by the new-client hook outside the lock
    int rShift_ = 0, gShift_ = 8, bShift_ = 16;
    std::mutex mu_;
    std::vector<int> pending_;
    int wakeFd_ = -1;
    std::atomic<int> clients_{0};
    AuthThrottle throttle_;
    std::mutex aliasMu_;
    std::map<int, std::string> aliases_;
    std::string addressOf(rfbClientPtr cl, int* relayPort);
    void dropAlias(int relayPort);
};

}  // namespace gateway
