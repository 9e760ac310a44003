#pragma once
#include <cstdint>

#include "video/DecoderRecords.h"

namespace corvane {

// A changed area in pixels, clipped to the screen.
struct ChangedRect {
    int x;
    int y;
    int width;
    int height;
};

// Which frame-loop call met the error (the host names it in its own words).
enum class FrameCall { kStep, kFinish, kRequest };

// What a ConsoleSession tells its host. Every method has an empty default, so a host
// overrides only what it shows. Unless said otherwise, calls come on the frame-loop thread
// (the thread that calls Step, FinishDeferred and RequestUpdate).
class SessionListener {
public:
    virtual ~SessionListener() = default;

    // The screen size changed; the next request asks for a full frame.
    virtual void OnResolution(int width, int height) {}

    // The finished frame's changed blocks as the decoder listed them: x and y count in
    // blocks of width x height pixels, (-1, -1, 16, 16) is the whole frame. fullUpdate is
    // true for the frames after a resolution change, which the host repaints whole.
    virtual void OnChangedBlocks(const UpdateBlock* blocks, int count, bool fullUpdate) {}

    // The same change as a few exact rectangles in pixels; called only when
    // WantsChangedRects() is true, and then instead of OnChangedBlocks.
    virtual bool WantsChangedRects() const { return false; }
    virtual void OnChangedRects(const ChangedRect* rects, int count) {}

    // A new cursor record is in the cursor buffer (overlay mode 1).
    virtual void OnCursor() {}

    // A frame-loop call failed with a transport or decoder error; the call returned -1.
    virtual void OnFrameLoopError(FrameCall call, int code, const char* text) {}

    // Privilege report of the BMC: first whether this is a normal start (1) or a shared
    // session prompt (0), then the report itself with its 256 data bytes.
    virtual void OnNormalStart(int normal) {}
    virtual void OnPrivilege(int kind, int value, const unsigned char* data256) {}

    // The BMC's on-screen language (answer to RequestLanguage).
    virtual void OnLanguage(int first, int second) {}

    // Session id and viewer configuration of the login; called by Attach on its thread.
    virtual void OnViewerConfig(int sessionId, const unsigned char* config4) {}

    // A keep-alive (type 22) arrived; the host answers with SendKeepAliveAck when it wants.
    virtual void OnKeepAlive() {}
};

// Serialises the choice between a full and an incremental update request with Refresh and
// SetVideoQuality on other threads. The default is a mutex of the session; a host that
// already has a lock for this (a JVM monitor) supplies its own.
class RequestGate {
public:
    virtual ~RequestGate() = default;
    virtual void Enter() = 0;
    virtual void Leave() = 0;
};

}  // namespace corvane
