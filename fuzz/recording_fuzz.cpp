// Arbitrary bytes played back as a session recording: the dispatcher reads the file through
// the socket's playback source and the screen decodes whatever records it finds, as the
// frame loop would. Input byte 0 picks the decoder the session has; the rest is the file.
// The screen goes on from input to input (FuzzScreen.h).
#include <cstdint>
#include <cstdio>
#include <vector>

#include "FuzzScreen.h"
#include "MemSocket.h"
#include "devices/RFBKeyboard.h"
#include "devices/RFBMouse.h"
#include "devices/RFBPrivilege.h"
#include "base/ErrMsg.h"
#include "protocol/NtwStream.h"
#include "protocol/RFBProtocol.h"

namespace {
const size_t kFrameBytes = size_t(1920) * 1200 * 4;
const size_t kCursorBytes = RFBScreen::kCursorHeader + size_t(RFBScreen::kMaxCursorWords) * 4 * 2;
const int kMaxMessages = 64;
const uint32_t kEncodings[] = {87, 88, 89, 96, 97};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static std::vector<unsigned char> frame(kFrameBytes), cursor(kCursorBytes);
    const uint32_t encoding = kEncodings[data[0] % 5];
    data++, size--;

    // The playback reads through stdio as from a real file; an empty one needs a real file.
    static FILE* empty = std::tmpfile();
    FILE* f = size > 0 ? fmemopen(const_cast<uint8_t*>(data), size, "rb") : empty;
    if (f == nullptr) return 0;

    {
        RFBProtocol proto;
        proto.stream = new NtwStream(new MemSocket());
        RFBKeyboard keyboard(&proto);
        RFBMouse mouse(&proto);
        RFBPrivilege privilege(&proto);
        RFBScreen* screen = FuzzScreen::Get(&proto, encoding, frame.data(), frame.size(), cursor.data(), cursor.size());
        try {
            for (int i = 0; i < kMaxMessages; i++) {
                proto.streamSource = 1;
                proto.sourceFile = f;
                int r = proto.ProtocolHandler();
                screen->GeFrontGround();
                if (r == 0 || r == -1) {
                    ScreenInfo_t info = screen->ScreenGetInfo();
                    (void)info;
                }
            }
        } catch (const ErrMsg&) {
            // The file's end or a damaged record: playback stops here.
        }
        FuzzScreen::Release(&proto, screen);
    }
    if (f != empty)
        std::fclose(f);
    else
        std::rewind(empty);
    return 0;
}
