#include "RecordingDecoder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "MemorySource.h"
#include "devices/RMDesktop.h"
#include "video/Encodings.h"
#include "video/RFBScreen.h"
#include "video/RMDecoder.h"

namespace corvane {

namespace {

constexpr size_t kRecordHeader = 24;  // type byte and the update header
constexpr size_t kCursorBytes = 20 + 4 * 4096;
constexpr size_t kMaxFileBytes = size_t(1) << 32;

uint16_t Be16(const unsigned char* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t Be32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

std::string At(uint64_t offset, const char* fmt, long long a = 0, long long b = 0) {
    char text[160];
    std::snprintf(text, sizeof text, fmt, a, b);
    return "offset " + std::to_string(offset) + ": " + text;
}

// Errors of the decoders, seen through the session.
class Errors : public SessionListener {
public:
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

}  // namespace

RecordingReport DecodeRecording(const unsigned char* data, size_t size, size_t frameBytes,
                                const RecordingFrameSink& onFrame, std::vector<unsigned char>* finalFrame) {
    RecordingReport rep;
    auto bad = [&rep](uint64_t offset, std::string reason) {
        if (rep.hasBad) return;
        rep.hasBad = true;
        rep.badOffset = offset;
        rep.badReason = std::move(reason);
    };
    if (size == 0 || data == nullptr) {
        rep.hasBad = true;
        rep.badReason = "the recording holds no record";
        if (finalFrame != nullptr) finalFrame->assign(frameBytes, 0);
        return rep;
    }

    std::vector<unsigned char> frame(frameBytes, 0);
    std::vector<unsigned char> cursor(kCursorBytes, 0);
    Errors errors;
    ConsoleSession session(&errors);
    MemorySource* source = new MemorySource(data, size);
    session.AdoptStream(source, SessionBuffers{frame.data(), frame.size(), cursor.data(), cursor.size()});
    RFBScreen* screen = static_cast<RFBScreen*>(session.Desktop()->screen);

    bool stopped = false;
    while (source->offset() < size) {
        const uint64_t at = source->offset();
        const unsigned char* h = data + at;
        const size_t left = size - at;
        // Only framebuffer updates are recorded: anything else means the bytes are not records.
        if (h[0] != 0) {
            bad(at, At(at, "message type %lld, a recording holds only framebuffer updates (0)", h[0]));
            stopped = true;
            break;
        }
        if (left < kRecordHeader) {
            bad(at, At(at, "record header cut short: %lld of 24 bytes", (long long)left));
            stopped = true;
            break;
        }
        const int16_t w = int16_t(Be16(h + 8)), hh = int16_t(Be16(h + 10));
        const uint32_t encoding = Be32(h + 12);
        const int32_t length = int32_t(Be32(h + 20));
        if (length > 0 && uint32_t(length) > kPayloadBufferSize) {
            bad(at, At(at, "payload of %lld bytes exceeds the %lld-byte payload buffer", length, kPayloadBufferSize));
        } else if (length > 0 && left - kRecordHeader < size_t(length)) {
            bad(at, At(at, "payload cut short: %lld of %lld bytes", (long long)(left - kRecordHeader), length));
        }
        if (length > 0 && left - kRecordHeader < size_t(uint32_t(length))) {
            stopped = true;  // the screen would wait for bytes that never come
            break;
        }
        if (FindEncoding(encoding) == nullptr) {
            bad(at, At(at, "encoding %lld has no decoder", encoding));
        } else if (w == INT16_MIN || hh == INT16_MIN) {
            bad(at, At(at, "screen side -32768"));
        } else {
            uint64_t pixels = uint64_t(w < 0 ? -w : w) * uint64_t(hh < 0 ? -hh : hh);
            if (pixels * 4 > frameBytes)
                bad(at, At(at, "screen of %lld pixels does not fit a frame buffer of %lld bytes", (long long)pixels,
                           (long long)frameBytes));
        }

        const uint64_t before = screen->DecodedUpdates();
        errors.failed = false;
        session.StepAndFinish();
        if (errors.failed)
            bad(at, "offset " + std::to_string(at) + ": decoder error " + std::to_string(errors.code) + ": " + errors.text);
        const bool drew = screen->DecodedUpdates() > before;
        rep.records++;
        if (drew)
            rep.decoded++;
        else if (length > 0)
            rep.notDecoded++;
        rep.screenWidth = w;
        rep.screenHeight = hh;
        rep.encoding = encoding;
        if (onFrame) {
            RecordingFrame f{rep.records - 1, at, drew, frame.data(), frame.size(), session.Layout()};
            if (!onFrame(f)) {
                stopped = true;
                break;
            }
        }
    }
    rep.layout = session.Layout();
    session.Close();
    if (finalFrame != nullptr) finalFrame->swap(frame);

    if (rep.records == 0)
        rep.result = RecordingReport::kUnreadable;
    else if (stopped)
        rep.result = RecordingReport::kTruncated;
    else
        rep.result = rep.hasBad ? RecordingReport::kDamaged : RecordingReport::kComplete;
    return rep;
}

RecordingReport DecodeRecordingFile(const char* path, size_t frameBytes, const RecordingFrameSink& onFrame,
                                    std::vector<unsigned char>* finalFrame) {
    RecordingReport rep;
    rep.hasBad = true;
    FILE* f = path != nullptr ? std::fopen(path, "rb") : nullptr;
    if (f == nullptr) {
        rep.badReason = std::string("cannot open ") + (path ? path : "(null)") + ": " + std::strerror(errno);
        return rep;
    }
    std::vector<unsigned char> data;
    unsigned char chunk[1 << 16];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        if (data.size() + n > kMaxFileBytes) {
            std::fclose(f);
            rep.badReason = std::string(path) + " is larger than 4 GiB";
            return rep;
        }
        data.insert(data.end(), chunk, chunk + n);
    }
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        rep.badReason = std::string("cannot read ") + path;
        return rep;
    }
    return DecodeRecording(data.data(), data.size(), frameBytes, onFrame, finalFrame);
}

int RecordingExitStatus(const RecordingReport& r) {
    switch (r.result) {
    case RecordingReport::kComplete: return 0;
    case RecordingReport::kDamaged:
    case RecordingReport::kTruncated: return 3;
    case RecordingReport::kUnreadable: return 1;
    }
    return 1;
}

}  // namespace corvane
