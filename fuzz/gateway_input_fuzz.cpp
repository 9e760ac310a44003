// What a VNC client or browser sends the gateway before LibVNCServer or our hooks act on
// it: the first bytes of a connection (sorting, HTTP request head, file path), key events
// (keysyms and QEMU key codes), the RFB handshake before authentication, and the texts of
// the command line, rack and hosts files.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "KeyMap.h"
#include "Listener.h"
#include "Profiles.h"
#include "Rack.h"
#include "RfbHandshake.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const char* text = reinterpret_cast<const char*>(data + 1);
    size_t n = size - 1;
    switch (data[0] % 6) {
    case 0: {
        // Every prefix, as the bytes would trickle in.
        for (size_t k = 0; k <= n; k += 1 + k / 8) gateway::Classify(text, k, k == n);
        gateway::HttpRequest r;
        if (gateway::ParseHttpRequest(std::string(text, n), r)) {
            gateway::HttpResponse resp;
            gateway::ServeFile("/nonexistent-root", r.path, resp);
        }
        break;
    }
    case 1: {
        // Events of 6 bytes: kind, down, value. A usage is released only if it was pressed,
        // and nothing is held on the console once the client is gone.
        gateway::KeyTranslator t;
        std::set<uint32_t> held, pressed;
        auto apply = [&](const std::vector<gateway::KeyEvent>& events) {
            for (const auto& e : events) {
                if (e.down) {
                    held.insert(e.usage);
                    pressed.insert(e.usage);
                } else {
                    if (pressed.count(e.usage) == 0) __builtin_trap();
                    held.erase(e.usage);
                }
            }
        };
        for (size_t i = 0; i + 6 <= n; i += 6) {
            const uint8_t* e = data + 1 + i;
            uint32_t v = uint32_t(e[2]) << 24 | uint32_t(e[3]) << 16 | uint32_t(e[4]) << 8 | e[5];
            bool down = e[1] & 1;
            switch (e[0] % 3) {
            case 0: apply(t.keysym(v, down)); break;
            case 1: apply(t.scanCode(v & 0xFFFF, v >> 16, down)); break;
            case 2: apply(t.releaseAll()); break;
            }
        }
        apply(t.releaseAll());
        if (!held.empty()) __builtin_trap();
        break;
    }
    case 2: {
        std::vector<gateway::RackEntry> out;
        std::string error;
        gateway::ParseRack(std::string(text, n), out, error);
        break;
    }
    case 4: {
        gateway::Profiles p;
        std::string error;
        if (p.parse(std::string(text, n), "hosts", error)) {
            p.find("rack1-bmc3");
            std::vector<gateway::RackEntry> out;
            gateway::ParseRack("rack1-bmc3\nlab7\n", out, error, &p);
        }
        break;
    }
    case 5: {
        // A client's side of the RFB handshake: every counted attempt ends exactly once.
        // Its first byte's low bit offers VeNCrypt, its "TLS" passing the bytes through.
        bool tls = n > 0 && (text[0] & 1) != 0;
        if (n > 0) text++, n--;
        gateway::RfbHandshake hs(
            [&](void* b, size_t k, int) {
                if (n < k) return false;
                std::memcpy(b, text, k);
                text += k;
                n -= k;
                return true;
            },
            [](const void*, size_t) { return true; });
        if (tls) hs.setStartTls([] { return true; });
        const uint8_t ch[16] = {7};
        int begun = 0, ended = 0;
        hs.run(
            {{"secret1"}, {"viewer1"}, "alice", "a long real password"}, ch, [&] { return begun++, 0; },
            [&](gateway::RfbHandshake::Outcome) { ended++; });
        if (begun != ended) __builtin_trap();
        break;
    }
    case 3: {
        gateway::ListenAddress a;
        gateway::ParseListenAddress(std::string(text, n), a);
        gateway::IsLoopback(std::string(text, n));
        break;
    }
    }
    return 0;
}
