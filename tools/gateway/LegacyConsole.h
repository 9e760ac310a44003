/*
 * Holds one session's buffers, library objects and last reported picture state, with the mutex and
 * flags that let other threads send input or close while one thread steps.
 */
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "ConsoleSource.h"

class RMConnection;
class RMDesktop;

namespace gateway {

// A console session driven straight through the library's connection and devices.
class LegacyConsole : public ConsoleSource {
public:
    LegacyConsole();
    ~LegacyConsole() override;

    OpenResult open(const LoginTarget& target) override;
    bool step(ConsoleListener& listener) override;
    void sendKey(uint32_t usage, bool down) override;
    void sendPointer(int x, int y, int buttons) override;
    void power(PowerAction action) override;
    void refresh() override;
    void close() override;

private:
    void finishFrame(ConsoleListener& listener);
    void reportCursor(ConsoleListener& listener);
    FrameView view() const;

    std::unique_ptr<unsigned char[]> frame_;
    std::unique_ptr<unsigned char[]> cursor_;
    // Owned raw pointers, deleted in the destructor. This one is set before connecting, desk_ only
    // after a successful login.
    RMConnection* conn_ = nullptr;
    RMDesktop* desk_ = nullptr;
    std::atomic<bool> closed_{false};
    std::atomic<bool> full_{true};
    std::mutex sendMu_;  // input calls against close
    int width_ = 0, height_ = 0;
    uint32_t encoding_ = 0;
    uint32_t mode_ = 0;
    // Frames still to be reported and requested whole after a resize.
    int fullLeft_ = 0;
    // Hash of the cursor last reported; 0 before the first report.
    uint64_t cursorSig_ = 0;
};

}  // namespace gateway
