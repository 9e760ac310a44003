#include "RecordingDecoder.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "MemorySource.h"
#include "devices/RMDesktop.h"
#include "video/Encodings.h"
#include "devices/RFBScreen.h"
#include "video/RMDecoder.h"

namespace corvane {

namespace {

constexpr size_t kRecordHeader = 24;  // type byte and the update header
constexpr size_t kCursorBytes = 20 + 4 * 4096;

uint16_t Be16(const unsigned char* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t Be32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

__attribute__((format(printf, 2, 3))) std::string At(uint64_t offset, const char* fmt, ...) {
    char text[160];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return "offset " + std::to_string(offset) + ": " + text;
}

}  // namespace

// Errors of the decoders, seen through the session.
class RecordingReader::Errors : public SessionListener {
public:
    // Keeps the latest error until Next clears the flag, so code and text mean something only
    // while failed is true. Trailing newlines go because the text ends a one-line reason.
    void OnFrameLoopError(FrameCall, int c, const char* t) override {
        failed = true;
        code = c;
        text = t;
        while (!text.empty() && text.back() == '\n') text.pop_back();
    }
    bool failed = false;
    int code = 0;
    std::string text;
};

RecordingReader::RecordingReader(RecordSource* source, unsigned char* frame, size_t frameBytes)
    : frame_(frame),
      frameBytes_(frameBytes),
      cursor_(kCursorBytes, 0),
      errors_(new Errors()),
      session_(new ConsoleSession(errors_)),
      source_(source) {
    if (frame_ == nullptr) {
        own_.assign(frameBytes, 0);
        frame_ = own_.data();
    }
    session_->AdoptStream(source, SessionBuffers{frame_, frameBytes_, cursor_.data(), cursor_.size()}, true);
    if (source_->size() == 0) {
        report_.hasBad = true;
        report_.badReason = "the recording holds no record";
        Finish(true);
    }
}

RecordingReader::~RecordingReader() {
    // The session goes first because it still holds the pointer to errors_.
    delete session_;  // and with it the source
    delete errors_;
}

// Settles the report once; later calls change nothing. The layout is taken before the session
// closes. Having no records outranks stopping: a bad first record gives kUnreadable, the same
// fault after three good ones gives kTruncated.
void RecordingReader::Finish(bool stopped) {
    if (done_) return;
    done_ = true;
    stopped_ = stopped;
    report_.layout = session_->Layout();
    session_->Close();
    if (report_.records == 0)
        report_.result = RecordingReport::kUnreadable;
    else if (stopped)
        report_.result = RecordingReport::kTruncated;
    else
        report_.result = report_.hasBad ? RecordingReport::kDamaged : RecordingReport::kComplete;
}

RecordingReader::Step RecordingReader::Next(RecordingFrame& f) {
    if (done_) return stopped_ ? kStopped : kEnd;
    RecordingReport& rep = report_;
    bool flagged = false;  // this record is bad (whether or not the first)
    auto bad = [&rep, &flagged](uint64_t offset, std::string reason) {
        flagged = true;
        if (rep.hasBad) return;
        rep.hasBad = true;
        rep.badOffset = offset;
        rep.badReason = std::move(reason);
    };
    const uint64_t at = source_->offset();
    if (at >= source_->size()) {
        Finish(false);
        return kEnd;
    }
    const uint64_t left = source_->size() - at;
    unsigned char h[kRecordHeader] = {};
    const size_t got = source_->Peek(h, kRecordHeader);
    // Only framebuffer updates are recorded: anything else means the bytes are not records.
    if (got >= 1 && h[0] != 0) {
        bad(at, At(at, "message type %d, a recording holds only framebuffer updates (0)", h[0]));
        Finish(true);
        return kStopped;
    }
    if (got < kRecordHeader) {
        bad(at, At(at, "record header cut short: %lld of 24 bytes", (long long)got));
        Finish(true);
        return kStopped;
    }
    const int16_t w = int16_t(Be16(h + 8)), hh = int16_t(Be16(h + 10));
    const uint32_t encoding = Be32(h + 12);
    const int32_t length = int32_t(Be32(h + 20));
    const bool hadBad = rep.hasBad;
    if (length > 0 && uint32_t(length) > kPayloadBufferSize)
        bad(at, At(at, "payload of %lld bytes exceeds the %lld-byte payload buffer", (long long)length,
                   (long long)kPayloadBufferSize));
    if (length > 0 && left - kRecordHeader < uint64_t(uint32_t(length))) {
        bad(at, At(at, "payload cut short: %lld of %lld bytes", (long long)(left - kRecordHeader), (long long)length));
        Finish(true);  // the screen would wait for bytes that never come
        return kStopped;
    }
    if (FindEncoding(encoding) == nullptr) {
        bad(at, At(at, "encoding %lld has no decoder", (long long)encoding));
    } else if (w == INT16_MIN || hh == INT16_MIN) {
        bad(at, At(at, "screen side -32768"));
    } else {
        uint64_t pixels = uint64_t(w < 0 ? -w : w) * uint64_t(hh < 0 ? -hh : hh);
        if (pixels * 4 > frameBytes_)
            bad(at, At(at, "screen of %lld pixels does not fit a frame buffer of %lld bytes", (long long)pixels,
                       (long long)frameBytes_));
    }

    RFBScreen* screen = static_cast<RFBScreen*>(session_->Desktop()->screen);
    const uint64_t before = screen->DecodedUpdates();
    errors_->failed = false;
    session_->StepAndFinish();
    if (errors_->failed)
        bad(at,
            "offset " + std::to_string(at) + ": decoder error " + std::to_string(errors_->code) + ": " + errors_->text);
    const bool drew = screen->DecodedUpdates() > before;
    rep.records++;
    if (drew && (w == 0 || hh == 0))
        bad(at, At(at, "screen of %lldx%lld pixels: no picture to show", (long long)w, (long long)hh));
    if (drew) {
        rep.decoded++;
    } else if (length > 0) {
        rep.notDecoded++;
        // Said even when nothing above names a reason: a payload that drew nothing is lost.
        bad(at, At(at, "record %lld (%lld payload bytes) was not decoded", (long long)(rep.records - 1),
                   (long long)length));
    }
    if (!flagged) {
        rep.goodWidth = session_->Layout().width;
        rep.goodHeight = session_->Layout().height;
        rep.goodLayout = session_->Layout();
    }
    rep.screenWidth = w;
    rep.screenHeight = hh;
    rep.encoding = encoding;
    f = RecordingFrame{rep.records - 1,
                       at,
                       drew,
                       frame_,
                       frameBytes_,
                       session_->Layout(),
                       w,
                       hh,
                       encoding,
                       length,
                       !hadBad && rep.hasBad && rep.badOffset == at,
                       errors_->failed ? errors_->code : 0};
    return kRecord;
}

namespace {

// The most frame buffer any record of the recording can use (its screen's rows at the
// widest row stride, rows rounded up to the largest block), at most limit: the frame buffer
// is that big, not as big as an option allows.
template <typename ReadAt>
size_t FrameBytesNeeded(uint64_t size, size_t limit, ReadAt readAt) {
    size_t need = 4;
    uint64_t at = 0;
    unsigned char h[kRecordHeader];
    while (at + kRecordHeader <= size && need < limit) {
        if (!readAt(at, h) || h[0] != 0) break;
        const int16_t w = int16_t(Be16(h + 8)), hh = int16_t(Be16(h + 10));
        const uint64_t aw = uint64_t(w < 0 ? -int(w) : w), ah = uint64_t(hh < 0 ? -int(hh) : hh);
        const EncodingInfo* e = FindEncoding(Be32(h + 12));
        const uint64_t stride = e != nullptr ? e->RowStride(int64_t(aw), 64) : (aw + 63) / 64 * 64;
        const uint64_t bytes = std::max(stride, (aw + 63) / 64 * 64) * ((ah + 63) / 64 * 64) * 4;
        if (bytes > need) need = bytes > limit ? limit : size_t(bytes);
        const int32_t length = int32_t(Be32(h + 20));
        at += kRecordHeader + (length > 0 ? uint64_t(length) : 0);
    }
    return need < limit ? need : limit;
}

RecordingReport Decode(RecordSource* source, size_t frameBytes, const RecordingFrameSink& onFrame,
                       std::vector<unsigned char>* finalFrame) {
    RecordingReader reader(source, nullptr, frameBytes);
    RecordingFrame f{};
    bool stopped = false;
    while (reader.Next(f) == RecordingReader::kRecord) {
        if (onFrame && !onFrame(f)) {
            stopped = true;
            break;
        }
    }
    // Must be copied while the reader lives, since the buffer belongs to it.
    if (finalFrame != nullptr) finalFrame->assign(reader.pixels(), reader.pixels() + frameBytes);
    RecordingReport rep = reader.report();
    // When the sink stops the loop, Finish has not run, so the result and layout are filled in
    // here.
    if (stopped) {
        rep.result = RecordingReport::kTruncated;
        rep.layout = f.layout;
    }
    return rep;
}

}  // namespace

RecordingReport DecodeRecording(const unsigned char* data, size_t size, size_t frameBytes,
                                const RecordingFrameSink& onFrame, std::vector<unsigned char>* finalFrame) {
    static const unsigned char kNothing = 0;
    if (data != nullptr)
        frameBytes = FrameBytesNeeded(size, frameBytes, [&](uint64_t at, unsigned char* h) {
            std::memcpy(h, data + at, kRecordHeader);
            return true;
        });
    return Decode(new MemorySource(data != nullptr ? data : &kNothing, data != nullptr ? size : 0), frameBytes, onFrame,
                  finalFrame);
}

RecordingReport DecodeRecordingFile(const char* path, size_t frameBytes, const RecordingFrameSink& onFrame,
                                    std::vector<unsigned char>* finalFrame) {
    RecordingReport rep;
    rep.hasBad = true;
    FILE* f = path != nullptr ? std::fopen(path, "rb") : nullptr;
    struct stat st;
    if (f == nullptr || fstat(fileno(f), &st) != 0) {
        int err = errno;
        if (f != nullptr) std::fclose(f);
        rep.badReason = std::string("cannot open ") + (path ? path : "(null)") + ": " + std::strerror(err);
        return rep;
    }
    if (!S_ISREG(st.st_mode)) {
        std::fclose(f);
        rep.badReason = std::string(path) + " is not a file";
        return rep;
    }
    const int fd = fileno(f);
    frameBytes = FrameBytesNeeded(uint64_t(st.st_size), frameBytes, [fd](uint64_t at, unsigned char* h) {
        return ::pread(fd, h, kRecordHeader, off_t(at)) == ssize_t(kRecordHeader);
    });
    return Decode(new FileSource(f, uint64_t(st.st_size)), frameBytes, onFrame, finalFrame);
}

int RecordingExitStatus(const RecordingReport& r) {
    switch (r.result) {
    case RecordingReport::kComplete: return 0;
    case RecordingReport::kDamaged:
    case RecordingReport::kTruncated: return 3;
    case RecordingReport::kUnreadable: return 1;
    }
    // Reached only by a value outside the enumerators.
    return 1;
}

}  // namespace corvane
