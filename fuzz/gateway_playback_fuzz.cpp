// What the playback server reads from outside: a recording's frame times file, and a
// browser's WebSocket frames carrying an RFB client's messages. Byte 0 chooses the parser
// and how the rest is cut into reads; each must end cleanly, never read outside its input,
// and keep its promises (times never go back; a reader that failed stays failed).
#include <cstdint>
#include <string>
#include <vector>

#include "Playback.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const uint8_t* p = data + 1;
    const size_t n = size - 1;
    if ((mode & 1) == 0) {
        std::vector<int64_t> times;
        std::string why;
        bool ok = gateway::ParseFrameTimes(reinterpret_cast<const char*>(p), n, times, why);
        if (!ok && why.empty()) __builtin_trap();
        for (size_t i = 1; ok && i < times.size(); i++)
            if (times[i] < times[i - 1]) __builtin_trap();
        return 0;
    }
    // Reads of 1..16 bytes, as a socket may deliver them.
    const size_t chunk = size_t(mode >> 4) + 1;
    gateway::WsReader ws;
    gateway::RfbClientReader rfb;
    gateway::RfbClientReader::Events ev;
    bool wsDone = false, rfbDone = false;
    for (size_t at = 0; at < n; at += chunk) {
        size_t len = n - at < chunk ? n - at : chunk;
        if (mode & 2) {
            // The RFB stream straight, without WebSocket frames.
            std::string why;
            if (rfbDone) break;
            if (!rfb.feed(p + at, len, ev, why)) {
                if (why.empty()) __builtin_trap();
                rfbDone = true;
            }
            continue;
        }
        std::string msg, pong;
        bool more = ws.feed(p + at, len, msg, pong);
        if (wsDone && more) __builtin_trap();
        wsDone = !more;
        if (msg.size() > gateway::WsReader::kMaxMessage) __builtin_trap();
        if (!msg.empty() && !rfbDone) {
            std::string why;
            rfbDone = !rfb.feed(reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), ev, why);
        }
    }
    if (ev.encodings.size() > 65535) __builtin_trap();
    return 0;
}
