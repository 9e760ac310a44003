// Arbitrary server messages after login, through the dispatcher and every device handler.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "MemSocket.h"
#include "devices/RMDesktop.h"
#include "protocol/ErrMsg.h"
#include "protocol/RFBProtocol.h"
#include "video/RFBScreen.h"
#include "video/RMDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<unsigned char> frame(1024 * 768 * 4);
    static std::vector<unsigned char> cursor(64 * 64 * 4 + 64);
    RFBProtocol proto;
    MemSocket* sock = new MemSocket();
    sock->feed(data, size);
    proto.stream = new NtwStream(sock);
    {
        RMDesktop desk(&proto);
        static_cast<RFBScreen*>(desk.screen)->ScreenSetFrameBuffSized(frame.data(), frame.size(), cursor.data(),
                                                                      cursor.size());
        try {
            for (int i = 0; i < 64; i++) {
                proto.ProtocolHandler();
                desk.screen->ScreenGetInfo();
                desk.screen->GeFrontGround();
            }
        } catch (const ErrMsg&) {
        }
    }
    return 0;
}
