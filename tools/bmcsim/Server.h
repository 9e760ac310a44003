#pragma once
#include <atomic>
#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Machine.h"
#include "Options.h"
#include "Scene.h"
#include "SetupScene.h"

namespace bmcsim {

class Session;

// A cycle of desktop frames encoded once at start-up, so that serving them costs no
// rendering or encoding (for benchmarks of the viewer).
struct Precomputed {
    uint32_t encoding = 0;
    std::vector<Image> frames;
    std::vector<std::vector<uint8_t>> full;  // frame i whole
    std::vector<std::vector<uint8_t>> step;  // frame i to frame i+1
};

// State shared by all connections, and the accept loop.
class Server {
public:
    explicit Server(Config cfg);
    ~Server();

    // Listens and serves until --max-connections are done; returns the exit status.
    int run();

    const Config& cfg() const { return cfg_; }
    Machine& machine() { return machine_; }
    const Scene& scene() const { return scene_; }
    SetupFirmware* setup() { return setup_.get(); }
    const std::string& encoderName() const { return encoderName_; }
    const Precomputed* precomputed() const { return pre_.get(); }

    uint32_t nextSessionId() { return cfg_.fixedSessionId ? cfg_.sessionId : sessionCounter_++; }

    std::atomic<uint32_t> uiLang[2];

    // Privilege exchange between connections.
    // Registers a logged-in connection; returns false when it is not the only one.
    bool attach(Session* s);
    void detach(Session* s);
    void forwardPrivilegeRequest(Session* from, uint32_t kind, const uint8_t data[64]);

private:
    Config cfg_;
    Machine machine_;
    Scene scene_;
    std::unique_ptr<SetupFirmware> setup_;
    std::string encoderName_;
    std::unique_ptr<Precomputed> pre_;
    std::atomic<uint32_t> sessionCounter_;

    std::mutex mu_;  // guards active_ and newcomer_
    std::vector<Session*> active_;
    Session* newcomer_ = nullptr;
};

// Raised by SIGUSR1: each one moves every connection to the next --size.
extern std::atomic<int> gSizeSwitches;

// One log line on standard output, flushed: "bmcsim: " + text.
void Log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace bmcsim
