/*
 * Connects the gateway's ConsoleSource interface to one corvane session. Calls such as hold,
 * requestFrame and cutRecording go straight to session_, and the session's events come back
 * through the SessionListener overrides. That base is private, so other code cannot use a console
 * as a SessionListener. The overrides are not handed a ConsoleListener, so listener_ keeps one for
 * them.
 */
#pragma once
#include <atomic>
#include <memory>

#include "ConsoleSource.h"
#include "session/ConsoleSession.h"

namespace gateway {

// The gateway's console: the library's session core with a frame buffer of our own.
class SessionConsole : public ConsoleSource, private corvane::SessionListener {
public:
    SessionConsole();
    ~SessionConsole() override;

    OpenResult open(const LoginTarget& target) override;
    bool step(ConsoleListener& listener) override;
    void sendKey(uint32_t usage, bool down) override;
    void sendPointer(int x, int y, int buttons) override;
    void power(PowerAction action) override;
    void refresh() override;
    void close() override;
    void hold(bool on) override { session_.HoldRequests(on); }
    void requestFrame() override { session_.RequestUpdate(); }
    int waitMessage(int ms, int wakeFd) override;
    int frames() const override { return session_.FrameCount(); }
    void releaseFrame() override;
    bool startRecording(CaptureFile* f) override;
    bool cutRecording(CaptureFile* f) override { return session_.CutRecording(f); }
    bool cutPending() const override { return session_.CutPending(); }

private:
    FrameView view();
    void reportCursor();

    // corvane::SessionListener, on the frame-loop thread.
    void OnResolution(int width, int height) override;
    bool WantsChangedRects() const override { return true; }
    void OnChangedRects(const corvane::ChangedRect* rects, int count) override;
    void OnCursor() override;
    void OnFrameLoopError(corvane::FrameCall call, int code, const char* text) override;
    void OnKeepAlive() override;

    // Both buffers are declared before session_. Members are destroyed in reverse order, so the
    // session goes first and the pixel memory outlives it.
    std::unique_ptr<unsigned char[]> frame_;
    std::unique_ptr<unsigned char[]> cursor_;
    corvane::ConsoleSession session_;
    ConsoleListener* listener_ = nullptr;  // during step
    // Atomic, unlike lost_, so threads may read and set it without a lock.
    std::atomic<bool> closed_{false};
    bool lost_ = false;
    uint64_t cursorSig_ = 0;
};

}  // namespace gateway
