#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rmdecode {

// One framebuffer update of a session recording, as the screen channel would read it.
struct Record {
    size_t offset;        // of the record's type byte in the file
    uint16_t x, y;
    uint16_t width;       // of the whole screen; signed 16-bit on the wire
    uint16_t height;
    uint32_t encoding;
    uint32_t overlay;
    int32_t length;       // payload bytes; less than 1 means no payload
    const uint8_t* payload;  // into the caller's data; null when length < 1
};

// Splits a recording into its records. Anything the viewer's playback would not take as a
// whole sequence of decodable updates is refused: another message type, a cut header or
// payload, a payload larger than the screen's buffer, an unknown encoding, a screen side of
// -32768, a screen larger than frameBytes, or no record at all. On refusal returns false
// and sets error to a line naming the offset.
bool ParseRecording(const uint8_t* data, size_t size, size_t frameBytes, std::vector<Record>& out,
                    std::string& error);

}  // namespace rmdecode
