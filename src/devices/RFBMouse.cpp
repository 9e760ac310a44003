/*
 * Turns mouse input into complete wire messages and keeps the BMC's reported mouse settings in
 * pterInfo. MouseAction splits wheel movement into button events and passes everything to
 * SendMouse, which picks the plain or encrypted layout from pterInfo.encrypt. MouseUpdateInfo
 * marks the settings stale and asks for them; ProcMouseInfo stores the answer and marks them valid
 * again. Every message leaves through SendWhole, which sends nothing while there is no stream.
 */
#include "RFBMouse.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "EventKeySettings.h"
#include "protocol/WireMessages.h"
#include "RFBKMCryto.h"
#include "RelaxedField.h"

// pterInfo is written by the frame loop (the BMC's mouse information) and read by the
// threads that send pointer events, without a lock: each field is accessed atomically.

namespace {

using relaxed::Get;
using relaxed::Put;

// The mouse that already said why it drops encrypted pointer events; one line per session.
std::atomic<const RFBMouse*> warnedMouse{nullptr};

const size_t kEventSize = wire::kInputEventBytes;

// The whole message goes between one start and one flush, so callers build it fully beforehand.
// Without a protocol or stream it is silently dropped.
void SendWhole(RMProtocol* protocol, const unsigned char* msg, unsigned len) {
    NtwStream* s = protocol ? protocol->stream : nullptr;
    if (!s) return;
    s->StreamWriteStart();
    s->StreamWrite(const_cast<unsigned char*>(msg), len);
    s->StreamWriteFlush();
}

}  // namespace

RFBMouse::RFBMouse(RMProtocol* p) : RMMouse(p), pterInfo{}, cryto(nullptr) {
    // Mode reported and used by MouseReset until the BMC or MouseSetPT supplies another.
    pterInfo.mode = 1;
    if (p) p->mouse = this;
    cryto = new RFBKMCryto();
}

RFBMouse::~RFBMouse() {
    // compare_exchange_strong needs a writable expected value, and it clears the marker only if
    // this mouse set it.
    const RFBMouse* me = this;
    warnedMouse.compare_exchange_strong(me, nullptr);  // a later mouse at this address warns again
    delete cryto;
}

bool RFBMouse::SendMouse(MouseInfo_t m) {
    if (!protocol || !protocol->stream) return false;
    unsigned char msg[kEventSize] = {};
    msg[0] = wire::kPointerEvent;
    // Plain layout: msg[1] stays 0 and coordinates go high byte first, so x = 1000 becomes 3, 232.
    // The unused tail is sent as zeros, keeping both layouts the same length.
    if (Get(pterInfo.encrypt) == 0) {
        msg[2] = (unsigned char)m.buttons;
        msg[3] = (unsigned char)(m.x >> 8);
        msg[4] = (unsigned char)m.x;
        msg[5] = (unsigned char)(m.y >> 8);
        msg[6] = (unsigned char)m.y;
    } else {
        unsigned char block[16];
        // Random filler for the full 16-byte block; the first five bytes are then overwritten, so
        // bytes 5 to 15 stay random.
        for (int i = 0; i < 4; i++) {
            int r = std::rand();
            std::memcpy(block + 4 * i, &r, 4);
        }
        block[0] = (unsigned char)m.buttons;
        block[1] = (unsigned char)(m.x >> 8);
        block[2] = (unsigned char)m.x;
        block[3] = (unsigned char)(m.y >> 8);
        block[4] = (unsigned char)m.y;
        // Encrypt before taking the write lock: without a valid key nothing may go out, since
        // the BMC would decode whatever arrives into random clicks.
        if (!cryto || !cryto->EnCryto(reinterpret_cast<char*>(block), reinterpret_cast<char*>(msg + 2), 16)) {
            const RFBMouse* none = nullptr;
            if (warnedMouse.compare_exchange_strong(none, this)) {
                std::printf("Pointer events are not sent: the BMC asks for encrypted pointer events and %s\n",
                            EventKeyStatusText(CheckEventKey()));
                std::fflush(stdout);
            }
            return false;
        }
        // Tells the receiver that the 16 bytes from msg[2] are ciphertext.
        msg[1] = 1;
    }
    SendWhole(protocol, msg, kEventSize);
    return true;
}

bool RFBMouse::MouseAction(MouseInfo_t m) {
    if (m.wheel == 0) {
        SendMouse(m);
        return true;
    }
    // Only the low 16 bits count, read as signed: 0xFFFE gives -2, hence two clicks of button bit
    // 16. Widening to int keeps -w valid even for -32768.
    int w = int16_t(uint16_t(m.wheel & 0xFFFF));
    int wheelButton = w > 0 ? 8 : 16;
    int clicks = w < 0 ? -w : w;
    // The release keeps m.buttons, so a button held while scrolling stays down.
    MouseInfo_t press = m, release = m;
    press.buttons = m.buttons | wheelButton;
    for (int i = 0; i < clicks; i++) {
        if (!SendMouse(press)) break;
        if (!SendMouse(release)) break;
    }
    return true;
}

bool RFBMouse::MouseSync() {
    // Sent high byte first: 1920 becomes 7, 128.
    unsigned char msg[3] = {wire::kMouseSync, 1920 >> 8, 1920 & 0xFF};
    SendWhole(protocol, msg, sizeof msg);
    return true;
}

bool RFBMouse::MouseReset() {
    unsigned char msg[2] = {wire::kMouseReset, (unsigned char)Get(pterInfo.mode)};
    SendWhole(protocol, msg, sizeof msg);
    return true;
}

bool RFBMouse::MouseUpdateInfo() {
    // Cleared before the request goes out, so a quick reply's valid flag is not overwritten.
    Put(pterInfo.valid, 0);
    unsigned char msg[1] = {wire::kMouseInfoRequest};
    SendWhole(protocol, msg, sizeof msg);
    return true;
}

PTerInfo_t RFBMouse::MouseGetPT() {
    PTerInfo_t p{};
    p.valid = Get(pterInfo.valid);
    p.mode = Get(pterInfo.mode);
    p.encrypt = Get(pterInfo.encrypt);
    p.power = Get(pterInfo.power);
    return p;
}

bool RFBMouse::MouseSetPT(PTerInfo_t p) {
    // Only encrypt and mode are compared; when both match, nothing is sent and the valid and power
    // values passed in are not stored.
    if (p.encrypt == Get(pterInfo.encrypt) && p.mode == Get(pterInfo.mode)) return true;
    Put(pterInfo.valid, p.valid);
    Put(pterInfo.mode, p.mode);
    Put(pterInfo.encrypt, p.encrypt);
    Put(pterInfo.power, p.power);
    unsigned char msg[3] = {wire::kPointerType, (unsigned char)p.encrypt, (unsigned char)p.mode};
    SendWhole(protocol, msg, sizeof msg);
    return true;
}

bool RFBMouse::ProcMouseInfo() {
    NtwStream* s = protocol ? protocol->stream : nullptr;
    if (!s) return false;
    // The three bytes must be read in this wire order; valid is set after the fields it vouches
    // for.
    unsigned char encrypt = s->StreamRead8();
    unsigned char mode = s->StreamRead8();
    unsigned char power = s->StreamRead8();
    Put(pterInfo.encrypt, encrypt);
    Put(pterInfo.mode, mode);
    Put(pterInfo.power, power);
    Put(pterInfo.valid, 1);
    return true;
}

bool RFBMouse::MouseHotPlug() {
    unsigned char msg[1] = {wire::kMouseHotPlug};
    SendWhole(protocol, msg, sizeof msg);
    return true;
}
