#pragma once
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "RMScreen.h"
#include "video/FrameTurns.h"
#include "video/RMDecoder.h"

// The session's screen: parses framebuffer updates, cursor messages and language reports
// (frame-loop thread), sends the screen's client messages (any thread), and writes the
// cursor record into Java's cursor buffer.
class RFBScreen : public RMScreen {
public:
    static const int kMaxCursorWords = 4096;
    static const size_t kCursorHeader = 20;

    // Guards stream, the decoder's decodeInfo/pendingDecode/payloadLength and screenInfo:
    // a deferred decode may run on any thread that calls ScreenGetInfo.
    pthread_mutex_t lock;
    unsigned char* frame;
    unsigned char* stream;
    unsigned char* frontGround;
    std::atomic<uint32_t> overlayMode;   // read by ScreenGetInfo on other threads
    std::atomic<bool> cursorPosPending;  // cleared by ScreenUpdate on any thread
    bool cursorShapeValid;
    uint16_t cursorShape[kMaxCursorWords];
    ScreenReqInfo_t cursorRect;
    uint32_t cursorType;
    RMDecoder* decoder;
    // Set before the first update: this screen builds a decoder of its own on its buffers
    // instead of taking the process-wide one (an offline decode next to a live session).
    // Like that one, it serves every later update whatever the encoding.
    bool ownDecoder = false;

    // Capacities of Java's buffers in bytes; 0 means unknown, and then nothing is written.
    size_t frameCapacity = 0;
    size_t cursorCapacity = 0;

    // Opt-in, frame-loop thread: called once for an update whose payload is all in and is
    // decoded now (not deferred), with its screen width and height: before the decode, or
    // during it when the decoder takes the payload as it arrives. Runs under lock. The
    // session sends its next update request from here when the host asks for that.
    std::function<void(int width, int height)> payloadIn;

    explicit RFBScreen(RMProtocol* p);
    ~RFBScreen() override;

    bool SetPowerOnOff(unsigned char action) override;
    bool ScreenUpdate(ScreenReqInfo_t req) override;
    bool ScreenCalibration() override;
    bool ScreenSetPosition(ScreenPos_t pos) override;
    bool ScreenSetInfo(ScreenInfo_t info) override;
    ScreenInfo_t ScreenGetInfo() override;
    void ScreenSetFrameBuff(unsigned char* frameBuf, unsigned char* cursorBuf) override;
    unsigned char* ScreenGetFreame() override;
    unsigned char* GeFrontGround() override;
    void GetScreenUILang() override;
    virtual bool GetCursorPos();

    bool ScreenDecode() override;
    bool ScreenCursorPosProc() override;
    bool ScreenGetRect(ScreenReqInfo_t rect, unsigned char* out);

    // Updates whose decoder reported success (offline decoding counts them).
    uint64_t DecodedUpdates();

    // Time the decoders took without the reads of their payloads, and those reads, in
    // nanoseconds since the screen was made (for the frame-path benchmarks).
    struct DecodeTimes {
        uint64_t decodeNs = 0, readNs = 0, decodes = 0;
    };
    DecodeTimes Times() const;

    // Row stride of the frame buffer in pixels for the latest update (0 before one), for
    // a screen side taken by its magnitude as the decoders do.
    uint64_t FrameRowStride();
    // The encoding of the latest update, whose pixels the frame buffer holds.
    uint32_t FrameEncoding();

    // Same as ScreenSetFrameBuff, with the buffers' capacities in bytes.
    void ScreenSetFrameBuffSized(unsigned char* frameBuf, size_t frameBytes, unsigned char* cursorBuf,
                                 size_t cursorBytes);

    // Opt-in: a second frame buffer of the first one's capacity. AST2100 frames are then
    // decoded into the buffer that does not hold the newest frame (see FrameTurns), so the
    // host may read the newest one until the next frame is finished. Returns false, taking
    // nothing, without a first buffer, with a smaller second one or with display frames.
    bool ScreenSetSecondFrame(unsigned char* frameBuf, size_t frameBytes);
    // The buffer that holds the newest frame: 0 the first, 1 the second; -1 when frames do
    // not take turns (no second buffer, or a decoder that keeps the buffer it was built with).
    int FrontFrame();

    // Opt-in: `count` (2 or 3) images of `bytesEach` bytes at `base`, each at least the
    // frame buffer's capacity, that the display reads as 0x00RRGGBB words. Frames whose
    // decoder can write those words (AST2100's fast path) are then decoded straight into
    // them, taking turns (see FrameTurns), and the frame buffer is no longer written; the
    // first frame whose decoder cannot ends it for good, bringing the frame buffer up to
    // date first. False, taking nothing, without a frame buffer or with smaller images.
    bool ScreenSetDisplayFrames(unsigned char* base, size_t bytesEach, int count);
    // The image the next frame goes to, unless it holds the newest frame.
    void ChooseDisplayFrame(int index);
    // The image that holds the newest frame (0 before the first); -1 when the images are not
    // (or no longer) used.
    int DisplayFront();

private:
    FrameTurns pair;
    bool displayFrames = false;  // the turns are between display images
    unsigned char* Front() const { return pair.Enabled() ? pair.Front() : frame; }
    void LeaveDisplayFrames();
    // Block side after the latest decode (0: the encoding's default); a decoder keeps its
    // sub-sampling when a frame names none, and so does this.
    uint32_t blockSize = 0;
    uint64_t decodedUpdates = 0;
    std::atomic<uint64_t> decodeNs{0}, readNs{0}, decodes{0};
    uint64_t RowStride() const;
    bool FrameFits(const Decodeinfo& info) const;
    bool DecodeLocked();
    void DiscardPayload(uint32_t len);
    void SendCode(unsigned char code);
};
