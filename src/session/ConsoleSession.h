#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

#include "ScreenCoverage.h"
#include "SessionListener.h"
#include "devices/KeyRecords.h"
#include "protocol/CaptureFile.h"
#include "devices/MouseRecords.h"
#include "base/ErrMsg.h"
#include "protocol/WireMessages.h"
#include "video/Encodings.h"
#include "video/ScreenRecords.h"

class RMConnection;
class RMDesktop;
class RMScreen;
class StreamSocket;

namespace corvane {

// Why Connect or Login did not succeed.
enum class LoginStatus {
    kOk,
    kBadArgument,   // host or credentials do not fit the protocol's fields
    kUnreachable,   // no TCP connection (refused, no route, name not found)
    kNotConsole,    // the peer's first bytes are not the console's version text
    kRejected,      // the server offered no security type (it refuses this client)
    kClosed,        // the peer closed the connection during the handshake or login
    kTimedOut,      // no answer within the socket's time-out
    kRefused,       // the BMC refused the user name or password
    kNotConnected,  // Login without a connection
};

const char* LoginStatusText(LoginStatus s);

// Buffers the decoders write into, owned by the host. The frame holds 4-byte pixels with
// FrameLayout's row stride; the cursor buffer gets the cursor record (20-byte header, then
// width x height pixels). A capacity of 0 means the buffer is never written.
struct SessionBuffers {
    unsigned char* frame = nullptr;
    size_t frameBytes = 0;
    unsigned char* cursor = nullptr;
    size_t cursorBytes = 0;
};

// The frame buffer as the decoder of the latest resolution change lays it out.
struct FrameLayout {
    int width = 0;  // of the screen, as the decoders take it (never negative)
    int height = 0;
    uint32_t encoding = 0;
    size_t rowStride = 0;  // pixels from one row to the next
    ::PixelOrder order = ::PixelOrder::kXBGR;
};

// Result of an input or control message. value is what the message's call gave (1 sent,
// 0 not sent, or the value read); code and text describe a transport error.
struct Outcome {
    // (not named Status: X11 defines that as a macro)
    enum Kind { kDone, kNoSession, kFailed } status = kNoSession;
    int value = 0;
    int code = 0;
    char text[64] = {};
    bool ok() const { return status == kDone && value != 0; }
};

enum class RecordingStart {
    kStarted,
    kBusy,        // a start or a recording is under way
    kFileOpen,    // a capture file is still open
    kRefused,     // playing back, or the path is missing or 64 bytes or longer
    kOpenFailed,  // the file could not be created
};

enum class PowerAction : unsigned char {
    kOff = wire::kPowerOff,
    kOn = wire::kPowerOn,
    kReset = wire::kPowerReset,
    kSoftOff = wire::kPowerSoftOff,
};

// One console session: connection and login, the frame loop, input, controls, recording
// and playback. No JVM types: the JNI natives and native programs drive the same object.
//
// Threads: one thread runs the frame loop (Step, FinishDeferred, RequestUpdate); input,
// control, Refresh, SetVideoQuality and the recording calls may come from any thread, and
// so may Close. The devices report through process-wide hooks, so one session per process
// is attached at a time (the latest Attach wins).
class ConsoleSession {
public:
    explicit ConsoleSession(SessionListener* listener = nullptr);
    ~ConsoleSession();

    void SetListener(SessionListener* listener);
    // nullptr restores the session's own mutex. Set before the frame loop starts.
    void SetRequestGate(RequestGate* gate) { gate_ = gate; }

    // ---- connection and login ----
    // A new connection replaces the current one; the previous one stays alive until Close
    // (a desktop built on it may still be in use). consoleBannerOnly refuses a peer whose
    // version text is not the console's at once instead of going on with the handshake.
    LoginStatus Connect(const char* host, int port, bool consoleBannerOnly = true);
    // user and password are sent as their 24 bytes; copies are wiped.
    LoginStatus Login(const char* user, const char* password);
    LoginStatus Login(const char* user, size_t userBytes, const char* password, size_t passwordBytes);
    // The server's own text with the latest kRejected or kRefused (as received, up to 63
    // bytes, zero-terminated); empty when it sent none. Set by Connect and Login.
    const char* RefusalText() const { return refusal_; }
    // Builds the devices on the logged-in connection and hands them the buffers. Reports
    // the login's viewer configuration first. False without a logged-in connection.
    bool Attach(const SessionBuffers& buffers);
    // Connect, Login and Attach.
    LoginStatus Open(const char* host, int port, const char* user, const char* password, const SessionBuffers& buffers);
    // Takes a socket that is already past the login (tests, in-memory byte sources) and
    // builds the devices on it. A private session (an offline decode) stays off the
    // process-wide device hooks and decodes with a decoder of its own, so a live session
    // in the same process keeps both.
    void AdoptStream(StreamSocket* socket, const SessionBuffers& buffers, bool privateSession = false);
    // Takes ownership of a connection and/or desktop built by the caller.
    void Adopt(RMConnection* connection, RMDesktop* desktop);

    // Unpublishes everything, wakes a frame loop blocked in the socket, waits for every
    // call in progress, then frees. Safe to call twice and from any thread.
    void Close();
    // Frees the devices alone (a new Attach without Close), the same safe way.
    void DropDesktop();

    // ---- frame loop ----
    // Reads and dispatches one message and finishes the frame. Returns 0 when a frame was
    // finished, -1 on an error or a message that is not a frame, and the message's type
    // (0 for an update) when its decode waits for FinishDeferred (overlay mode 1).
    int Step(int* messageType = nullptr, bool* deferred = nullptr);
    // Finishes a deferred frame; status is what Step returned. 0, or -1 on error.
    int FinishDeferred(int status);
    // Step, and FinishDeferred when the frame waits for it.
    int StepAndFinish(int* messageType = nullptr);
    // Sends the next update request now (full or incremental, as Refresh left it).
    void RequestUpdate();
    // The next update request asks for a full frame.
    void Refresh();
    // Opt-in: each next update request leaves as soon as an update's payload is all in,
    // before the decode ends, so the answer travels while this frame is decoded and
    // reported. Requests keep their order and their full or incremental choice; a frame
    // that changes the resolution, one while whole frames are forced, the frame that starts
    // a recording, and deferred decodes get their request at the end as before. A Refresh
    // during a decode then applies to the request after.
    void SetRequestAhead(bool on) { requestAhead_ = on; }
    // Opt-in, for a host that shows the console to nobody: while held, a finished frame
    // asks for no next one (and none goes ahead), so the BMC sends only keep-alives and the
    // frames RequestUpdate asks for; the session stays logged in. Any thread.
    void HoldRequests(bool on) { holdRequests_ = on; }
    bool RequestsHeld() const { return holdRequests_.load(); }
    // Frame-loop thread, between Steps: waits until the BMC's next message has begun to
    // arrive (1), wakeFd is readable or timeoutMs passed (0), or there is no connection
    // (-1). Reads are unbuffered, so a readable socket is the next message.
    int WaitForMessage(int timeoutMs, int wakeFd = -1);
    Outcome SetVideoQuality(int level, int mode);
    int FrameCount() const { return count_.load(); }
    // Whether decoded blocks have drawn the whole screen since its size was last set (the
    // whole-screen marker after a resolution change does not count). Any thread.
    bool ScreenDecoded() const { return screenDecoded_.load(); }
    void ResetFrameCount() { count_ = 0; }
    // Encoding of the latest resolution change.
    int ResolutionEncoding() const { return resolutionEncoding_.load(); }

    // Frame buffer as the decoders fill it. Layout and pixels: frame-loop thread.
    unsigned char* FramePixels() const;
    size_t FrameBytes() const { return buffers_.frameBytes; }
    FrameLayout Layout();
    // Nanoseconds the screen's decoders took without their payload reads, those reads, and
    // how many decodes, since the desktop was made; zeros without one. For the benchmarks.
    struct DecodeTimes {
        uint64_t decodeNs = 0, readNs = 0, decodes = 0;
    };
    DecodeTimes Times();
    // Opt-in, after Attach: a second frame buffer of at least FrameBytes(). Frames then take
    // turns between the two (where the decoder allows), and FrontFrame() names the one that
    // holds the newest frame; the host may read it until the next Step finishes a frame.
    // False when the session has no desktop or no first buffer.
    bool UseSecondFrame(unsigned char* frame, size_t bytes);
    // 0: FramePixels() holds the newest frame; 1: the second buffer does; -1: frames do not
    // take turns (none given, no desktop, or a decoder that cannot), and FramePixels() is
    // written in place.
    int FrontFrame();
    // Opt-in, after Attach: `count` (2 or 3) images of `bytesEach` bytes from `base`, laid
    // out as the display's 0x00RRGGBB words. Frames that AST2100's fast path decodes go
    // straight into them in turn, the one ChooseDisplayFrame names unless it holds the
    // newest frame; DisplayFront() names the image with the newest frame. The frame buffer
    // is then not written (a decoder that cannot write the images ends this for good and
    // gets the newest frame into the frame buffer first). False when the session has no
    // desktop or no frame buffer, or the images are smaller than FrameBytes().
    bool UseDisplayFrames(unsigned char* base, size_t bytesEach, int count);
    void ChooseDisplayFrame(int index);
    // 0 before the first frame; -1 when frames are not (or no longer) decoded into images.
    int DisplayFront();

    // ---- input ----
    Outcome SendKey(int usage, bool down);
    // Absolute pointer in screen pixels; buttons as RFB masks; wheel in the BMC's sense.
    Outcome SendPointer(int x, int y, int buttons, int wheel);
    // The next Step first sends a pointer synchronisation.
    void RequestMouseSync() { mouseSyncPending_ = true; }
    bool MouseSyncPending() const { return mouseSyncPending_.load(); }
    void CancelMouseSync() { mouseSyncPending_ = false; }
    Outcome MouseMode();
    Outcome SetMouseMode(int mode);

    // ---- controls ----
    Outcome SendPower(PowerAction action);
    Outcome PowerStatus();
    // 1 once the BMC's pointer information has arrived since the last UpdateInfo, else 0:
    // until then PowerStatus is the value from before the request (or the start value).
    Outcome PowerStatusAnswered();
    Outcome HotPlug();
    Outcome UpdateInfo();
    Outcome SendKeepAliveAck();
    Outcome SetQos(int a, int b, int c);
    Outcome SetLanguage(int first, int second);
    Outcome RequestLanguage();  // answered later through OnLanguage
    Outcome SendPrivilegeRequest(int kind, const unsigned char* data64);
    Outcome ScreenLevel();
    Outcome ScreenMode();

    // ---- recording and playback (paths shorter than 64 bytes) ----
    RecordingStart StartRecording(const char* path);
    // The same with a file the host named and created; taken only when kStarted.
    RecordingStart StartRecording(CaptureFile* file);
    // A running recording goes on in `next` from the next finished frame, whose request is
    // then a full one, so the new file starts with the whole screen and no update is lost
    // between the two; the previous file is closed there. Takes next unless it returns
    // false (no recording running, or a cut still pending). Any thread.
    bool CutRecording(CaptureFile* next);
    bool CutPending() const { return cutFile_.load() != nullptr; }
    bool StopRecording();
    bool LoadPlayback(const char* path);
    bool UnloadPlayback();
    // Playback starts again from the first record at the next Step.
    void RewindPlayback() { playback_ = Playback::kRewind; }
    // Played updates are decoded at once again (after the end of a file stopped that).
    void SetReplayRecord() { replayRecords_ = true; }
    bool Recording() const { return capture_.load() == Capture::kRecording; }
    bool PlayingBack() const { return source_.load() == Source::kPlayback; }

    // ---- for tests and the natives' checks ----
    RMConnection* Connection() const { return connection_.load(); }
    RMDesktop* Desktop() const { return desktop_.load(); }

    // Pins connection and desktop for one call: Close waits until every pin is gone.
    class Pin {
    public:
        explicit Pin(const ConsoleSession& s);
        ~Pin();
        RMDesktop* desktop() const { return desktop_; }
        RMConnection* connection() const { return connection_; }

    private:
        const ConsoleSession& s_;
        RMDesktop* desktop_;
        RMConnection* connection_;
        Pin(const Pin&) = delete;
        Pin& operator=(const Pin&) = delete;
    };

private:
    // The recording's state: a start opens the file (kOpening) and arms it; the frame loop
    // starts it at the next frame's request (kRecording); a stop asks the frame loop to end
    // it (kStopping), which closes the file.
    enum class Capture { kIdle, kArmed, kRecording, kOpening, kStopping };
    // Where the frame loop reads messages from.
    enum class Source { kNetwork, kPlayback };
    // The playback file's state: none loaded, playing, or to start again from its first record.
    enum class Playback { kNone, kPlaying, kRewind };

    void FinishFrame(RMDesktop* d, RMConnection* c, bool negativeGuard);
    // 0 (full) unless incrementalNext_, which it then sets, or for a negative size with
    // negativeGuard; else 1. throughGate false: for a caller that may not take the gate.
    int ChooseIncremental(bool negativeGuard, bool throughGate = true);
    void RequestAhead(RMScreen* screen, int width, int height);
    void WaitForPins() const;
    void ReportBlocks(const UpdateBlock* blocks, int n, bool fullUpdate);
    template <class Op>
    Outcome WithDesktop(Op op);
    template <class Op>
    Outcome WithProtocol(Op op);
    void EnterGate();
    void LeaveGate();

    std::atomic<SessionListener*> listener_;
    RequestGate* gate_ = nullptr;
    std::mutex ownGate_;

    std::atomic<RMConnection*> connection_{nullptr};
    std::atomic<RMDesktop*> desktop_{nullptr};
    mutable std::atomic<int> pins_{0};
    std::mutex retiredLock_;
    bool private_ = false;                // see AdoptStream
    std::vector<RMConnection*> retired_;  // replaced connections, freed by Close
    char refusal_[64] = {};               // the login thread's (Connect, Login)
    SessionBuffers buffers_;

    // Frame-loop state (incrementalNext_ also from Refresh and SetVideoQuality, under the gate).
    ScreenReqInfo_t scinfo_ = {0, 0, 639, 479, 0};
    std::atomic<bool> incrementalNext_{false};  // false: the next update request asks for a full frame
    int fullFramesLeft_ = 0;                    // requests still made full after a resolution change
    ScreenCoverage coverage_;                   // frame-loop thread
    std::atomic<bool> screenDecoded_{false};
    std::atomic<bool> coverageStale_{true};  // set by Attach, taken by the frame loop
    std::atomic<bool> mouseSyncPending_{false};
    std::atomic<int> count_{0};
    std::atomic<int> resolutionEncoding_{0};
    std::vector<ChangedRect> rects_;
    std::atomic<bool> requestAhead_{false};
    std::atomic<bool> holdRequests_{false};
    bool sentAhead_ = false;             // this frame's request has gone (frame-loop thread)
    std::optional<ErrMsg> aheadFailed_;  // and its send failed: reported where it would be

    // Recording and playback. sourceLock_ is held while Step reads from the playback file.
    std::atomic<Capture> capture_{Capture::kIdle};
    std::atomic<CaptureFile*> captureFile_{nullptr};
    std::atomic<CaptureFile*> cutFile_{nullptr};  // the file a pending cut goes on in
    char captureName_[64] = {};
    std::atomic<FILE*> sourceFile_{nullptr};
    char sourceName_[64] = {};
    std::atomic<Source> source_{Source::kNetwork};
    std::atomic<Playback> playback_{Playback::kNone};
    std::atomic<bool> replayRecords_{true};  // played updates are decoded at once, not deferred
    std::mutex sourceLock_;

    ConsoleSession(const ConsoleSession&) = delete;
    ConsoleSession& operator=(const ConsoleSession&) = delete;
};

}  // namespace corvane
