// Arbitrary server messages after login, through the dispatcher and every device handler.
// Input byte 0 picks the decoder the session has (as its first update would have); the rest
// is what the BMC sends. The screen goes on from input to input (FuzzScreen.h).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzScreen.h"
#include "MemSocket.h"
#include "devices/RFBKeyboard.h"
#include "devices/RFBMouse.h"
#include "devices/RFBPrivilege.h"
#include "base/ErrMsg.h"
#include "protocol/RFBProtocol.h"

namespace {
const uint32_t kEncodings[] = {87, 88, 89, 96, 97};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static std::vector<unsigned char> frame(1024 * 768 * 4);
    static std::vector<unsigned char> cursor(64 * 64 * 4 + 64);
    RFBProtocol proto;
    MemSocket* sock = new MemSocket();
    sock->feed(data + 1, size - 1);
    proto.stream = new NtwStream(sock);
    {
        RFBKeyboard keyboard(&proto);
        RFBMouse mouse(&proto);
        RFBPrivilege privilege(&proto);
        RFBScreen* screen =
            FuzzScreen::Get(&proto, kEncodings[data[0] % 5], frame.data(), frame.size(), cursor.data(), cursor.size());
        try {
            for (int i = 0; i < 64; i++) {
                proto.ProtocolHandler();
                screen->ScreenGetInfo();
                screen->GeFrontGround();
            }
        } catch (const ErrMsg&) {
        }
        FuzzScreen::Release(&proto, screen);
    }
    return 0;
}
