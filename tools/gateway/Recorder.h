#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CaptureFile;

namespace gateway {

class ConsoleSource;

struct RecordOptions {
    std::string dir;      // --record-dir; empty: no recording
    std::string console;  // the console's name in file names
    bool subdir = false;  // record into dir/console/ (a child of a rack)
    int64_t cutSeconds = 3600;
    int64_t cutBytes = int64_t(1) << 30;
    int64_t keepSeconds = 0;  // 0: no limit
    int64_t keepBytes = 0;
    // Records waiting for the disk, at most; beyond it the file ends and updates are dropped
    // until the writer has caught up.
    int64_t queueBytes = int64_t(64) << 20;
    // Called by the writer before each record it writes (tests stall the disk with it).
    std::function<void()> beforeWrite;
};

// "90s", "30m", "2h", "7d" (a bare number is seconds) and "512K", "100M", "2G" (a bare
// number is bytes); false for anything else, zero and negative included.
bool ParseDuration(const std::string& text, int64_t& seconds);
bool ParseSize(const std::string& text, int64_t& bytes);

// One recording file of the directory.
struct RecordingEntry {
    std::string name;  // NAME-YYYYMMDDTHHMMSSZ.rec (or ...Z-2.rec)
    int64_t bytes = 0;
    int64_t startUnix = 0;  // from the name
    int64_t endUnix = 0;    // last written
    bool current = false;   // still being written
};

// Records the console's session into files of the library's recording format, one after
// the other: a file is cut after cutSeconds or cutBytes (at a frame boundary, the next file
// starting with the whole screen), and the oldest files go when they are older than
// keepSeconds or the files of this console hold more than keepBytes. Each file has its
// frame times beside it (FILE.times, as the console tools write them), so that playback
// and `corvane export` keep the pace. Files are created 0600 without following a link, in
// a directory others cannot write.
//
// The session thread only queues whole records; a writer thread of the recorder's own makes,
// writes and removes the files, so that a slow or stalled disk never holds the BMC session
// up. When more than queueBytes wait, the file ends at its last whole record, updates are
// dropped until the queue is empty, and a new file starts with the whole screen (asked of
// the BMC); the gap is logged and audited.
//
// begin, afterStep and end run on the session thread; list and openForReading on any.
class Recorder {
public:
    ~Recorder();
    // Opens (creating 0700 where missing) the directory; false with a reason when it cannot
    // be used. Without a dir, recording is off and open succeeds.
    bool open(const RecordOptions& o, std::string& error);
    bool enabled() const { return dirFd_ >= 0; }
    const std::string& console() const { return o_.console; }

    // A session has logged in: its recording starts with its next frame.
    void begin(ConsoleSource& s);
    // After each step: cuts when the file is due.
    void afterStep(ConsoleSource& s);
    // The session is gone; what is queued still goes to its file, which the writer then closes.
    void end();
    // Waits until the writer has written and closed all that was queued (tests).
    void flush();

    // Newest first; any thread.
    std::vector<RecordingEntry> list() const;
    // A recording of this directory by name, opened for reading (its times file in times,
    // -1 when there is none); -1 when the name is not one of ours.
    int openForReading(const std::string& name, int* times) const;

private:
    struct Segment;
    struct Item {
        std::shared_ptr<Segment> seg;
        std::vector<unsigned char> record;  // empty: close seg
        std::chrono::steady_clock::time_point at;
    };
    static bool Sink(void* context, const unsigned char* bytes, size_t n);
    bool queue(const std::shared_ptr<Segment>& seg, const unsigned char* bytes, size_t n);
    CaptureFile* front(std::shared_ptr<Segment>& seg, int reason);
    void closeQueued(const std::shared_ptr<Segment>& seg);
    void writer();
    void write(Item& item);
    void closeFile(bool ended);
    bool create(Segment& seg);
    void retain();

    RecordOptions o_;
    int dirFd_ = -1;
    std::string where_;  // the directory, for messages
    // The session thread's.
    std::shared_ptr<Segment> current_, pending_;
    std::vector<std::shared_ptr<Segment>> done_;  // the session may still hold their files
    // The writer's.
    std::string lastStamp_;
    int lastSeq_ = 0;
    std::shared_ptr<Segment> writing_;
    std::string lastName_;
    long long lastRecords_ = 0, lastBytes_ = 0;

    mutable std::mutex mu_;
    std::condition_variable wake_, drained_;
    std::deque<Item> queue_;  // under mu_
    int64_t queued_ = 0;      // bytes in queue_, under mu_
    bool busy_ = false;       // the writer is at an item, under mu_
    bool quit_ = false;
    std::string currentName_;  // under mu_, for list()
    std::thread thread_;
};

}  // namespace gateway
