// Keyboard and mouse information from the BMC mixed with input events of any value, with
// encrypted pointer events on and off. The input bytes are both the server's messages and
// the choice of the next operation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "MemSocket.h"
#include "devices/RFBKeyboard.h"
#include "devices/RFBMouse.h"
#include "base/ErrMsg.h"
#include "protocol/RMProtocol.h"

namespace {

// Returns a value only so that it can initialise a static, which runs the setenv calls once per
// process, before the first RMProtocol is built.
int Key() {
    setenv("CORVANE_EVENT_KEY", "000102030405060708090a0b0c0d0e0f", 1);
    setenv("CORVANE_EVENT_IV", "0f0e0d0c0b0a09080706050403020100", 1);
    return 0;
}

// Keeps the full 32-bit pattern, so 0xFFFFFFFF becomes -1 and handlers see negative values too.
int Int32(NtwStream* s) { return int(s->StreamRead32()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int once = Key();
    (void)once;
    RMProtocol proto;
    MemSocket* sock = new MemSocket();
    sock->feed(data, size);
    proto.stream = new NtwStream(sock);
    {
        // The inner scope destroys both devices before the stream they reach through proto is
        // deleted below.
        RFBKeyboard kb(&proto);
        RFBMouse mouse(&proto);
        NtwStream* s = proto.stream;
        try {
            for (int i = 0; i < 256; i++) {
                // Selectors and operands come from one stream, so whatever a handler reads shifts
                // where the next selector is found. Byte 13 gives 6, the one remainder that lands
                // in default.
                switch (s->StreamRead8() % 7) {
                case 0:  // message 53
                    kb.ProcKeyboardInfo();
                    mouse.ProcMouseInfo();
                    break;
                case 1:  // message 55
                    mouse.ProcMouseInfo();
                    break;
                case 2: {
                    // Braced initialisers are evaluated left to right, so the 13 bytes are taken
                    // in field order; the last is sign-extended, 0xFF becoming -1.
                    MouseInfo_t m = {Int32(s), Int32(s), Int32(s), int(int8_t(s->StreamRead8()))};
                    mouse.MouseAction(m);
                    break;
                }
                case 3: {
                    // Takes 16 bytes and leaves the last three fields zero, while case 4 fills all
                    // seven from 28 bytes.
                    KeyInfo_t k = {Int32(s), Int32(s), Int32(s), Int32(s), 0, 0, 0};
                    kb.KeyboardAction(k);
                    break;
                }
                case 4: {
                    KeyInfo_t k = {Int32(s), Int32(s), Int32(s), Int32(s), Int32(s), Int32(s), Int32(s)};
                    kb.processVK(k);
                    break;
                }
                case 5: {
                    // Starts from the current settings so that only encrypt and mode change, each
                    // to any byte value.
                    PTerInfo_t p = mouse.MouseGetPT();
                    p.encrypt = s->StreamRead8();
                    p.mode = s->StreamRead8();
                    mouse.MouseSetPT(p);
                    break;
                }
                default:
                    mouse.MouseSync();
                    mouse.MouseReset();
                    kb.KeyboardUpdateInfo();
                    mouse.MouseUpdateInfo();
                    mouse.MouseHotPlug();
                    break;
                }
                (void)sock->takeWritten();
            }
        } catch (const ErrMsg&) {
        }
    }
    delete proto.stream;
    return 0;
}
