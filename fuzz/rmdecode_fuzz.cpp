// The recording parser of rmdecode on arbitrary files: it either refuses with a message or
// returns records that tile the input exactly, each payload inside it; else the target traps.
// Input byte 0 chooses the frame buffer's size; the rest is the file.
#include <cstdint>
#include <string>
#include <vector>

#include "../tools/rmdecode/RecordingReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t frameBytes = size_t(data[0]) << 16;
    const uint8_t* file = data + 1;
    const size_t n = size - 1;
    std::vector<rmdecode::Record> records;
    std::string error;
    if (!rmdecode::ParseRecording(file, n, frameBytes, records, error)) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    if (records.empty()) __builtin_trap();
    size_t pos = 0;
    for (const rmdecode::Record& r : records) {
        if (r.offset != pos || file[pos] != 0) __builtin_trap();
        pos += 24;
        if (r.length > 0) {
            if (r.payload != file + pos || size_t(r.length) > n - pos) __builtin_trap();
            // Touch both ends so that ASan sees a payload outside the input.
            volatile uint8_t a = r.payload[0], b = r.payload[r.length - 1];
            (void)a;
            (void)b;
            pos += size_t(r.length);
        } else if (r.payload != nullptr) {
            __builtin_trap();
        }
    }
    if (pos != n) __builtin_trap();
    return 0;
}
