// The offline recording decoder on arbitrary files: it reads records through a real screen
// channel and must end with a consistent report, never read or write outside a buffer.
// Input byte 0 chooses the frame buffer's size; the rest is the file.
#include <cstdint>
#include <vector>

#include "session/RecordingDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t frameBytes = (size_t(data[0]) << 12) + 4;
    const uint8_t* file = data + 1;
    const size_t n = size - 1;
    int seen = 0;
    uint64_t lastOffset = 0;
    corvane::RecordingReport r = corvane::DecodeRecording(file, n, frameBytes, [&](const corvane::RecordingFrame& f) {
        if (f.index != seen || f.offset >= n || (seen > 0 && f.offset <= lastOffset) || f.bytes != frameBytes)
            __builtin_trap();
        lastOffset = f.offset;
        seen++;
        return true;
    });
    if (r.records != seen || r.decoded + r.notDecoded > r.records) __builtin_trap();
    if (r.result != corvane::RecordingReport::kComplete && !r.hasBad) __builtin_trap();
    if (r.hasBad && (r.badReason.empty() || (n > 0 && r.badOffset >= n))) __builtin_trap();
    return 0;
}
