// Arbitrary server bytes as framebuffer updates, cursor messages and language reports,
// handed to the screen with a real decoder of the encoding chosen by the first byte. The
// frame and cursor buffers have exactly their stated sizes, so any write past them shows.
// The screen goes on from input to input (FuzzScreen.h).
#include <cstdint>
#include <vector>

#include "FuzzScreen.h"
#include "MemSocket.h"
#include "base/ErrMsg.h"
#include "protocol/NtwStream.h"
#include "protocol/RMProtocol.h"
#include "video/Encodings.h"
#include "devices/RFBScreen.h"

namespace {
const size_t kFrameSizes[] = {size_t(1920) * 1200 * 4, size_t(64) * 64 * 4, size_t(800) * 600 * 4, 0};
const size_t kCursorBytes = RFBScreen::kCursorHeader + size_t(RFBScreen::kMaxCursorWords) * 4;
const int kMaxMessages = 32;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t encodings = size_t(EncodingsEnd() - EncodingsBegin());
    const uint32_t encoding = EncodingsBegin()[(data[0] & 7) % encodings].number;
    const size_t frameBytes = kFrameSizes[(data[0] >> 3) & 3];
    static std::vector<unsigned char>* frames[4] = {};
    size_t fi = (data[0] >> 3) & 3;
    if (frames[fi] == nullptr) frames[fi] = new std::vector<unsigned char>(frameBytes);
    static std::vector<unsigned char> cursor(kCursorBytes);

    MemSocket* sock = new MemSocket();
    sock->feed(data + 1, size - 1);
    RMProtocol proto;
    proto.stream = new NtwStream(sock);
    {
        RFBScreen& screen = *FuzzScreen::Get(&proto, encoding, frameBytes > 0 ? frames[fi]->data() : nullptr,
                                             frameBytes, cursor.data(), cursor.size());
        try {
            for (int i = 0; i < kMaxMessages; i++) {
                switch (proto.stream->StreamRead8() & 3) {
                case 0: screen.ScreenDecode(); break;
                case 1: screen.ScreenCursorPosProc(); break;
                case 2: screen.GetScreenUILang(); break;
                default: {
                    // A rectangle as GeFrontGround asks for one: at most 255 x 255.
                    ScreenReqInfo_t r{int32_t(proto.stream->StreamRead32()), int32_t(proto.stream->StreamRead32()),
                                      proto.stream->StreamRead8(), proto.stream->StreamRead8(), 0};
                    // The rectangle ends where the buffer ends, so a write past it shows; one
                    // buffer of the largest size saves clearing 260 KB per rectangle.
                    static std::vector<unsigned char> out(255 * 255 * 4 + 1);
                    screen.ScreenGetRect(r, out.data() + out.size() - size_t(r.width) * size_t(r.height) * 4);
                    break;
                }
                }
                ScreenInfo_t info = screen.ScreenGetInfo();
                (void)info;
                screen.GeFrontGround();
            }
        } catch (const ErrMsg&) {
            // End of input, or a decoder refusing the stream.
        }
        FuzzScreen::Release(&proto, &screen);
    }
    delete proto.stream;
    return 0;
}
