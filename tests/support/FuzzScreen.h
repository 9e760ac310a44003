#pragma once
// Screens that live for the whole fuzzing process, one per decoder and frame buffer, for the
// targets that feed one input as the next stretch of a session. A screen comes with a 6 MiB
// payload buffer and its decoder with tables of several hundred KiB; building and clearing
// those for every input made these targets ten times slower than the parsing they test.
// Screen and decoder keep their state from input to input, as they do from frame to frame;
// what a message sets for the next one (cursor, overlay mode) starts afresh.
#include <cstdint>
#include <map>
#include <utility>

#include "protocol/RMProtocol.h"
#include "devices/RFBScreen.h"
#include "video/RMDecoder.h"

class FuzzScreen {
public:
    // The screen for `encoding` over frame/cursor, taken over by protocol p. frame may be
    // null (no decoder then).
    static RFBScreen* Get(RMProtocol* p, uint32_t encoding, unsigned char* frame, size_t frameBytes,
                          unsigned char* cursor, size_t cursorBytes) {
        // Never destroyed, so the leak check at exit still sees them.
        static auto& made = *new std::map<std::pair<uint32_t, unsigned char*>, RFBScreen*>;
        RFBScreen*& s = made[{frame != nullptr ? encoding : 0, frame}];
        if (s == nullptr) {
            s = new RFBScreen(nullptr);
            s->ScreenSetFrameBuffSized(frame, frameBytes, cursor, cursorBytes);
            if (frame != nullptr) {
                RMDecoder::DecoderHandle = nullptr;
                s->decoder = RMDecoder::GetDecoder(Decodeinfo{0, 0, 0, 0, encoding, 0, 0}, s->stream, frame);
            }
        }
        RMDecoder::DecoderHandle = s->decoder;
        s->protocol = p;
        p->screen = s;
        s->overlayMode = 0;
        s->cursorPosPending = false;
        s->cursorShapeValid = false;
        s->cursorRect = ScreenReqInfo_t{};
        s->cursorType = 0;
        s->screenInfo.blocks.count = 0;
        return s;
    }

    // Before the protocol object goes.
    static void Release(RMProtocol* p, RFBScreen* s) {
        if (p->screen == s) p->screen = nullptr;
        s->protocol = nullptr;
        RMDecoder::DecoderHandle = nullptr;
    }
};
