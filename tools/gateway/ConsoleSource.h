#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "MaskedSecret.h"

class CaptureFile;

namespace gateway {

struct Rect {
    int x, y, w, h;
};

// Byte order of a 4-byte frame pixel.
enum class PixelOrder {
    XBGR,  // byte 0 unused, then blue, green, red
    BGRX,  // blue, green, red, byte 3 unused
};

// The console as the gateway sees it: a frame buffer of 4-byte pixels, changed regions,
// resolution and cursor changes, and the input and control messages back to the BMC.
struct FrameView {
    const unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    size_t stride = 0;  // bytes between rows
    PixelOrder order = PixelOrder::XBGR;
};

// The BMC's cursor: its hot spot position in remote coordinates and its image as ARGB words
// (alpha in the top byte); an empty image means the cursor is not known or hidden.
struct CursorImage {
    int x = 0, y = 0;
    int width = 0, height = 0;
    std::vector<uint32_t> argb;
};

// Called on the thread that runs ConsoleSource::step; the frame's pixels are stable while
// a call lasts.
class ConsoleListener {
public:
    virtual ~ConsoleListener() = default;
    virtual void resized(const FrameView& frame) = 0;
    virtual void changed(const FrameView& frame, const std::vector<Rect>& rects) = 0;
    virtual void cursor(const CursorImage& c) = 0;
};

enum class PowerAction { Off = 0, On = 1, Reset = 2, SoftOff = 3 };

struct LoginTarget {
    std::string host;
    int port = 5900;
    std::string user;
    MaskedSecret password;
};

// Why a login failed, for the log and the reconnect policy.
enum class OpenResult { Ok, Refused, Unreachable, TimedOut, NotConsole };
const char* OpenResultText(OpenResult r);

// One BMC console session. open and step run on one thread; the input and control calls
// may come from any thread at the same time; close may come from any thread and makes a
// blocked step return false.
class ConsoleSource {
public:
    virtual ~ConsoleSource() = default;
    virtual OpenResult open(const LoginTarget& target) = 0;
    // Reads and handles one message from the BMC; false once the session is lost.
    virtual bool step(ConsoleListener& listener) = 0;
    virtual void sendKey(uint32_t usage, bool down) = 0;
    // Absolute position in remote pixels; buttons as in RFB (1, 2, 4; 8 and 16 the wheel).
    virtual void sendPointer(int x, int y, int buttons) = 0;
    virtual void power(PowerAction action) = 0;
    // The next update request asks for the whole screen.
    virtual void refresh() = 0;
    virtual void close() = 0;

    // For a console nobody watches (each a no-op by default, on step's thread): while held,
    // a frame asks the BMC for no next one; requestFrame asks for one now (full after a
    // refresh); waitMessage waits up to ms for the BMC's next message (1), else (or when
    // wakeFd is readable) 0, or -1
    // once the session is gone; frames counts the frames finished; releaseFrame lets the
    // frame buffer's memory go (the next request is for a whole frame, which draws it all).
    virtual void hold(bool on) {}
    virtual void requestFrame() {}
    virtual int waitMessage(int ms, int wakeFd) { return 1; }
    virtual int frames() const { return 0; }
    virtual void releaseFrame() {}
    // Recording (sessions that can): start with the next frame, go on in another file from
    // the next frame; each takes the file only when it returns true. Session thread.
    virtual bool startRecording(CaptureFile*) { return false; }
    virtual bool cutRecording(CaptureFile*) { return false; }
    virtual bool cutPending() const { return false; }
};

}  // namespace gateway
