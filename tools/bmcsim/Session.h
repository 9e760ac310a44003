#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "EventCipher.h"
#include "Scene.h"
#include "Wire.h"
#include "encoders/VideoEncoder.h"

namespace bmcsim {

class Server;

// One viewer connection: handshake, login, then the message loop. Everything is sent
// from the connection's own thread; other threads hand messages over with post().
class Session {
public:
    Session(Server& server, int fd, int number);
    ~Session();

    // Serves the connection until it ends; never throws.
    void run();

    // Queues a message for this connection; callable from any thread.
    void post(std::vector<uint8_t> msg);

    int number() const { return number_; }
    uint32_t sessionId() const { return sessionId_; }
    const std::string& who() const { return who_; }

private:
    void handshake();
    bool login();
    void serverInit();
    void loop();
    void handleMessage(uint8_t type);
    void tick();

    void onUpdateRequest();
    void onKey();
    void onPointer();
    void onPrivilegeRequest();
    void sendInfo(bool keyboard);
    void trySendUpdate();
    bool sendHostile();
    void sendUpdate(uint32_t w, uint32_t h, uint32_t encoding, const std::vector<uint8_t>& payload);
    void sendCursor(bool withPattern);
    void closeIfDone();
    void drainPosted();
    void logf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    Server& server_;
    Conn conn_;
    int number_;
    int wakeFd_ = -1;
    std::string who_;  // user@address
    uint32_t sessionId_ = 0;
    bool loggedIn_ = false;
    bool secondary_ = false;  // logged in while another viewer was connected

    std::mutex postMu_;
    std::vector<std::vector<uint8_t>> posted_;

    std::unique_ptr<VideoEncoder> encoder_;
    std::unique_ptr<EventCipher> cipher_;

    // Update requests.
    bool pending_ = false;
    bool pendingIncremental_ = true;
    int lastReqIncremental_ = -1;
    uint32_t lastReqRect_[4]{};
    int64_t updatesSent_ = 0;
    int64_t frameNo_ = 0;
    int preIndex_ = -1;
    Image prev_;
    SceneState prevState_;  // what prev_ shows
    bool havePrev_ = false;

    // Input state as the viewer set it.
    int eventEncrypt_;
    int mouseMode_;
    int lastPower_ = -1;
    std::string typed_;
    bool shift_ = false;
    bool warnedNoKey_ = false;

    // Cursor.
    int cursorX_ = 0, cursorY_ = 0;
    bool cursorPatternSent_ = false;
    int cursorSentX_ = -1, cursorSentY_ = -1;
    bool cursorRequested_ = false;
    int drawnX_ = -1, drawnY_ = -1;  // pointer drawn into the previous frame (-1: none)

    int64_t nextKeepAlive_ = 0;

    // Counters for the closing line.
    long nUpdates_ = 0, nKeys_ = 0, nPointer_ = 0, nOther_ = 0;
};

}  // namespace bmcsim
