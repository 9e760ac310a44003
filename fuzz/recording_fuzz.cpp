// Arbitrary bytes played back as a session recording: the dispatcher reads the file through
// the socket's playback source and the screen decodes whatever records it finds, as the
// frame loop would.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "MemSocket.h"
#include "devices/RMDesktop.h"
#include "protocol/ErrMsg.h"
#include "protocol/NtwStream.h"
#include "protocol/RFBProtocol.h"
#include "video/RFBScreen.h"

namespace {
const size_t kFrameBytes = size_t(1920) * 1200 * 4;
const size_t kCursorBytes = RFBScreen::kCursorHeader + size_t(RFBScreen::kMaxCursorWords) * 4 * 2;
const int kMaxMessages = 64;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<unsigned char> frame(kFrameBytes), cursor(kCursorBytes);

    // The playback reads through stdio as from a real file; an empty one needs a real file.
    FILE* f = size > 0 ? fmemopen(const_cast<uint8_t*>(data), size, "rb") : std::tmpfile();
    if (f == nullptr) return 0;

    {
        RFBProtocol proto;
        proto.stream = new NtwStream(new MemSocket());
        RMDesktop desktop(&proto);
        static_cast<RFBScreen*>(desktop.screen)
            ->ScreenSetFrameBuffSized(frame.data(), frame.size(), cursor.data(), cursor.size());
        try {
            for (int i = 0; i < kMaxMessages; i++) {
                proto.streamSource = 1;
                proto.sourceFile = f;
                int r = proto.ProtocolHandler();
                desktop.screen->GeFrontGround();
                if (r == 0 || r == -1) {
                    ScreenInfo_t info = desktop.screen->ScreenGetInfo();
                    (void)info;
                }
            }
        } catch (const ErrMsg&) {
            // The file's end or a damaged record: playback stops here.
        }
    }
    std::fclose(f);
    return 0;
}
