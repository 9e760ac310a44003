#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "session/RecordingDecoder.h"

namespace gateway {

class Recorder;

// A recording file decoded record by record, keeping copies of the frame on the way (one
// after every `every` bytes of records, thinned to half when they hold more than `keep`
// bytes), so that going back starts from the nearest copy before the target rather than
// from the first record. The frames are the same as decoding from the start.
class RecordingCursor {
public:
    // Reads fd (not taken) from its start; size is the recording's length.
    RecordingCursor(int fd, uint64_t size, uint64_t every = uint64_t(16) << 20, size_t keep = size_t(96) << 20);
    ~RecordingCursor();
    // The next record; false at the end (or at one that cannot be read).
    bool step();
    // The state after record `index` (0 for the first; at least the first is read). False
    // when the file cannot be read again.
    bool seek(int index);
    int next() const { return next_; }  // records decoded
    bool atEnd() const { return atEnd_; }
    const corvane::RecordingFrame& frame() const { return f_; }
    const unsigned char* pixels() const { return pixels_.data(); }
    size_t checkpoints() const { return marks_.size(); }
    int restoredFrom() const { return restoredFrom_; }  // next() of the copy the last seek used, 0 for none

private:
    struct Mark {
        int next;
        uint64_t offset;  // of record `next`
        corvane::RecordingFrame f;
        std::vector<unsigned char> pixels;
    };
    bool open(uint64_t offset);
    int fd_;
    uint64_t size_, every_;
    size_t keep_, kept_ = 0;
    std::vector<unsigned char> pixels_;
    std::unique_ptr<corvane::RecordingReader> reader_;
    corvane::RecordingFrame f_{};
    uint64_t base_ = 0, sinceMark_ = 0;
    int next_ = 0;
    bool atEnd_ = false;
    int restoredFrom_ = 0;
    std::vector<Mark> marks_;
};

// A recording's frame times (FILE.times): the header line, then one whole number of
// milliseconds per record, not decreasing. False with a reason for anything else.
bool ParseFrameTimes(const char* data, size_t n, std::vector<int64_t>& out, std::string& error);

// Messages of a WebSocket client, unmasked, from the bytes as they arrive. Text and binary
// data go to `data`; pings are answered through `pong`; a close, a frame without a mask, a
// reserved bit or opcode, or a message over kMaxMessage ends the stream (false).
class WsReader {
public:
    static constexpr size_t kMaxMessage = size_t(1) << 20;
    bool feed(const unsigned char* p, size_t n, std::string& data, std::string& pong);
    bool closed() const { return closed_; }

private:
    std::string buf_, message_;
    bool closed_ = false;
};

// One WebSocket frame from the server: binary (opcode 2) or pong (10).
std::string WsFrame(const std::string& payload, int opcode = 2);

// What a read-only RFB client sends after the server's greeting: its version, its choice of
// security type, its initialisation, then messages. Input and clipboard are read and
// dropped; an unknown message type or a bad length ends the stream (false, with why).
class RfbClientReader {
public:
    struct Events {
        bool version = false;   // the 12 bytes of the version arrived
        int minor = 0;          // 3, 7 or 8
        bool security = false;  // the security type arrived (3.7 and 3.8)
        bool init = false;      // ClientInit arrived
        bool pixelFormat = false;
        int bitsPerPixel = 32, redShift = 16, greenShift = 8, blueShift = 0;
        bool bigEndian = false, trueColour = true;
        std::vector<int32_t> encodings;  // the latest SetEncodings, when one arrived
        bool encodingsSet = false;
        int updateRequests = 0;
    };
    bool feed(const unsigned char* p, size_t n, Events& e, std::string& error);

private:
    enum class Phase { Version, Security, Init, Messages };
    Phase phase_ = Phase::Version;
    int minor_ = 8;
    std::string buf_;
};

// Read-only playback of the recorder's files in the browser: GET playback.json?f=NAME gives
// a ticket; the console page opens the WebSocket playback?t=TICKET, which serves the
// recording as an RFB stream (security None: the ticket went to a logged-in person only),
// decoded by the console library and paced by its frame times; playback.json?t=TICKET&op=...
// pauses, plays, seeks (ms=N) and sets the speed (x=0.25..8) and answers the position.
class PlaybackServer {
public:
    static constexpr int kMaxPlaying = 4;
    explicit PlaybackServer(const Recorder& recorder) : recorder_(recorder) {}
    ~PlaybackServer();

    // The JSON answer of playback.json (the caller has checked the person); status is set
    // to 4xx on a bad request.
    // person and address name who opened it in the audit trail.
    std::string control(const std::string& query, int& status, const std::string& person = "",
                        const std::string& address = "");
    // Takes the connection of a WebSocket upgrade whose head is still unread; returns at once.
    void serve(int fd, const std::string& peer);
    void stopAll();

private:
    struct Play;
    void run(int fd, std::shared_ptr<Play> play, std::string head);

    const Recorder& recorder_;
    std::mutex mu_;
    std::map<std::string, std::shared_ptr<Play>> plays_;
    std::atomic<int> playing_{0};
    std::atomic<bool> stop_{false};
};

}  // namespace gateway
