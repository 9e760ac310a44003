#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ConsoleSession.h"

namespace corvane {

// A session recording decoded without a BMC: its records go through a real session's
// screen channel, from memory, into a frame buffer the decoder owns.

// The frame buffer after one record.
struct RecordingFrame {
    int index;        // of the record, from 0
    uint64_t offset;  // of the record's type byte in the file
    bool decoded;     // the decoder drew this record
    const unsigned char* pixels;
    size_t bytes;        // of the whole frame buffer
    FrameLayout layout;  // of the screen as the frame loop tracks it
    int screenWidth;     // of this record's header, as sent (signed)
    int screenHeight;
    uint32_t encoding;     // of this record's header
    int32_t payloadBytes;  // of this record; less than 1 means none
    bool bad;              // this record is the report's first bad one
    int decoderError;      // code of the decoder's error on this record, 0 for none
};

struct RecordingReport {
    enum Result {
        kComplete,    // every record read, none bad
        kDamaged,     // every record read, some could not be decoded (see bad*)
        kTruncated,   // records decoded up to an unreadable one (see bad*); the rest is lost
        kUnreadable,  // nothing readable from the start (see bad*), or no record at all
    } result = kUnreadable;
    int records = 0;      // records read
    int decoded = 0;      // records the decoder drew
    int notDecoded = 0;   // records with a payload that drew nothing
    bool hasBad = false;  // first bad record:
    uint64_t badOffset = 0;
    std::string badReason;  // "offset N: ..." line
    int screenWidth = 0;    // of the last record's header, as sent (signed)
    int screenHeight = 0;
    uint32_t encoding = 0;  // of the last record
    FrameLayout layout;     // after the last record read
    int goodWidth = 0;      // of the screen after the last record that was not bad
    int goodHeight = 0;
    FrameLayout goodLayout;
};

class MemorySource;
class RecordSource;

// Record by record, into a frame buffer the caller owns (or its own when frame is null).
class RecordingReader {
public:
    // Takes the source.
    RecordingReader(RecordSource* source, unsigned char* frame, size_t frameBytes);
    ~RecordingReader();

    enum Step { kRecord, kEnd, kStopped };
    // Reads and decodes the next record: kRecord (f filled), kEnd after the last one, kStopped at
    // one that cannot be read (report().badReason says why); the report is final after either.
    Step Next(RecordingFrame& f);
    const RecordingReport& report() const { return report_; }
    const unsigned char* pixels() const { return frame_; }

private:
    void Finish(bool stopped);

    class Errors;
    std::vector<unsigned char> own_;
    unsigned char* frame_;
    size_t frameBytes_;
    std::vector<unsigned char> cursor_;
    Errors* errors_;
    ConsoleSession* session_;
    RecordSource* source_;  // owned by the session's stream
    RecordingReport report_;
    bool done_ = false;
    bool stopped_ = false;

    RecordingReader(const RecordingReader&) = delete;
    RecordingReader& operator=(const RecordingReader&) = delete;
};

// Called after each record read; return false to stop (the report then ends there).
using RecordingFrameSink = std::function<bool(const RecordingFrame&)>;

// Decodes every readable record of data into a frame buffer of frameBytes (the viewer's is
// 4096 x 2400 x 4). onFrame may be empty; finalFrame, when given, receives the frame buffer
// after the last record.
RecordingReport DecodeRecording(const unsigned char* data, size_t size, size_t frameBytes,
                                const RecordingFrameSink& onFrame, std::vector<unsigned char>* finalFrame = nullptr);

// The same for a file; a file that cannot be read gives kUnreadable with the reason.
RecordingReport DecodeRecordingFile(const char* path, size_t frameBytes, const RecordingFrameSink& onFrame,
                                    std::vector<unsigned char>* finalFrame = nullptr);

// Exit status of a tool for a report: 0 complete, 3 partly decoded, 1 unreadable.
int RecordingExitStatus(const RecordingReport& r);

}  // namespace corvane
