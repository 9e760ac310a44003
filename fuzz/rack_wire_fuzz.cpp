// The rack's wires: a browser's WebSocket frames to the index stream, and the link messages
// between the front and a child, fed in pieces of every size as they would arrive. Each
// message taken must lie within what was fed, and a reader that went bad stays bad.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "RackWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const char* text = reinterpret_cast<const char*>(data + 2);
    size_t n = size - 2, piece = 1 + data[1] % 64;
    if (data[0] & 1) {
        gateway::WebSocketReader r;
        size_t taken = 0;
        for (size_t at = 0; at < n; at += piece) {
            r.feed(text + at, std::min(piece, n - at));
            int op = 0;
            std::string payload;
            while (r.next(op, payload)) {
                taken += payload.size() + 6;
                if (op < 0 || op > 10 || payload.size() > gateway::WebSocketReader::kMaxPayload || taken > n) abort();
            }
        }
        if (r.bad()) {
            r.feed("\x88\x80\0\0\0\0", 6);
            int op = 0;
            std::string payload;
            if (r.next(op, payload)) abort();
        }
    } else {
        gateway::LinkReader r;
        size_t taken = 0;
        for (size_t at = 0; at < n; at += piece) {
            r.feed(text + at, std::min(piece, n - at));
            std::string kind, payload;
            while (r.next(kind, payload)) {
                taken += kind.size() + payload.size() + 3;
                if (kind.empty() || kind.size() > 16 || payload.size() > gateway::kLinkMaxPayload || taken > n) abort();
            }
        }
    }
    return 0;
}
