/*
 * Walks a recording held in memory from front to back and turns it into a list of records. Each
 * step reads a 24-byte big-endian header, checks it, then steps over the payload whose length the
 * header gives. The first failed check ends the walk with a message that starts with the record's
 * offset. Payloads aren't copied, so the caller's buffer must outlive the records.
 */
#include "RecordingReader.h"

#include <cstdio>

#include "video/RMDecoder.h"

namespace rmdecode {
namespace {

uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
// Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would
// overflow at << 24.
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

bool KnownEncoding(uint32_t e) { return e == 87 || e == 88 || e == 89 || e == 96 || e == 97; }

// Both values travel as long long, so a number in fmt must be written %lld. Text beyond 159
// characters is cut.
std::string At(size_t offset, const char* fmt, long long a = 0, long long b = 0) {
    char text[160];
    snprintf(text, sizeof text, fmt, a, b);
    return "offset " + std::to_string(offset) + ": " + text;
}

}  // namespace

// On refusal, out keeps the records that came before the bad one.
bool ParseRecording(const uint8_t* data, size_t size, size_t frameBytes, std::vector<Record>& out,
                    std::string& error) {
    constexpr size_t kHeader = 24;
    out.clear();
    size_t pos = 0;
    while (pos < size) {
        size_t left = size - pos;
        const uint8_t* h = data + pos;
        // One byte is certain to be there, so the type is checked before the header length: a
        // stray nonzero byte at the end is reported as a wrong type, not as a short header.
        if (h[0] != 0) {
            error = At(pos, "message type %lld, a recording holds only framebuffer updates (0)", h[0]);
            return false;
        }
        if (left < kHeader) {
            error = At(pos, "record header cut short: %lld of 24 bytes", (long long)left);
            return false;
        }
        Record r{};
        r.offset = pos;
        r.x = Be16(h + 4);
        r.y = Be16(h + 6);
        r.width = Be16(h + 8);
        r.height = Be16(h + 10);
        r.encoding = Be32(h + 12);
        r.overlay = Be32(h + 16);
        r.length = int32_t(Be32(h + 20));
        if (!KnownEncoding(r.encoding)) {
            error = At(pos, "encoding %lld has no decoder", r.encoding);
            return false;
        }
        // Read as signed, 0xFC00 is -1024 and counts as 1024 pixels. -32768 is refused because its
        // magnitude doesn't fit in int16_t.
        int16_t w = int16_t(r.width), hh = int16_t(r.height);
        if (w == INT16_MIN || hh == INT16_MIN) {
            error = At(pos, "screen side -32768");
            return false;
        }
        // The decoders take a negative side by its magnitude.
        uint64_t pixels = uint64_t(w < 0 ? -w : w) * uint64_t(hh < 0 ? -hh : hh);
        // Four bytes per pixel: 1024 x 768 needs 3145728 bytes. A zero side needs none and passes.
        if (pixels * 4 > frameBytes) {
            error = At(pos, "screen of %lld pixels does not fit a frame buffer of %lld bytes", (long long)pixels,
                       (long long)frameBytes);
            return false;
        }
        pos += kHeader;
        if (r.length > 0) {
            if (uint32_t(r.length) > kPayloadBufferSize) {
                error = At(r.offset, "payload of %lld bytes exceeds the %lld-byte payload buffer", r.length,
                           kPayloadBufferSize);
                return false;
            }
            // Comparing with what is left, rather than adding the length to pos, keeps the sum
            // from wrapping.
            if (size - pos < size_t(r.length)) {
                error = At(r.offset, "payload cut short: %lld of %lld bytes", (long long)(size - pos), r.length);
                return false;
            }
            r.payload = data + pos;
            pos += size_t(r.length);
        }
        out.push_back(r);
    }
    if (out.empty()) {
        error = "the recording holds no record";
        return false;
    }
    return true;
}

}  // namespace rmdecode
