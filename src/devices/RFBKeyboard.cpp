/*
 * Sends key events to the BMC, holds the keyboard information it reports and maps virtual keys to
 * key codes. The constructor fills three lookup maps and registers the object with the protocol.
 * KeyboardUpdateInfo clears the valid mark and sends a request; ProcKeyboardInfo reads the answer
 * and sets the mark again. processVK is a pure lookup that sends nothing.
 */
#include "RFBKeyboard.h"

#include "protocol/WireMessages.h"
#include "RFBKMCryto.h"
#include "RFBKeyTables.h"
#include "RelaxedField.h"

// keyType is written by the frame loop (the BMC's keyboard information) and by the threads
// that send keys, without a lock: each field is accessed atomically.

namespace {

using relaxed::Get;
using relaxed::Put;

void Fill(std::map<int, unsigned int>& m, const KeyTableRow* rows, size_t n) {
    for (size_t i = 0; i < n; i++) m.emplace(rows[i].key + (rows[i].extended ? 0x100 : 0), rows[i].value);
}

bool Lookup(const std::map<int, unsigned int>& m, int key, unsigned int* value) {
    auto it = m.find(key);
    // A row whose value is 0 counts as missing, so processVK goes on to its next table.
    if (it == m.end() || it->second == 0) return false;
    *value = it->second;
    return true;
}

// Codes come from Java as any int; adding the extended mark must not overflow.
int WithExt(int code, int ext) { return int(unsigned(code) + unsigned(ext)); }

}  // namespace

RFBKeyboard::RFBKeyboard(RMProtocol* p) : RMKeyboard(p), keyType{}, cryto(nullptr) {
    Fill(vkChars, kVkCharRows, kVkCharRowCount);  // emplace keeps the first of repeated keys
    Fill(vkKeysyms, kVkKeysymRows, kVkKeysymRowCount);
    Fill(scanUsages, kScanUsageRows, kScanUsageRowCount);
    if (p) p->keyboard = this;
    cryto = new RFBKMCryto();
}

RFBKeyboard::~RFBKeyboard() { delete cryto; }

bool RFBKeyboard::KeyboardAction(KeyInfo_t k) {
    Sendkey(k.usage, k.pressed);
    return true;
}

bool RFBKeyboard::KeyboardUpdateInfo() {
    // Cleared before the stream is checked, so old information stops counting as valid even if no
    // request can be sent.
    Put(keyType.valid, 0);
    NtwStream* s = protocol ? protocol->stream : nullptr;
    if (!s) return true;
    unsigned char msg[1] = {wire::kKeyboardInfoRequest};
    s->StreamWriteStart();
    s->StreamWrite(msg, sizeof msg);
    s->StreamWriteFlush();
    return true;
}

KeyTypeInfo_t RFBKeyboard::KeyboardGetType() {
    KeyTypeInfo_t t{};
    t.valid = Get(keyType.valid);
    t.keyboardType = Get(keyType.keyboardType);
    t.encrypt = Get(keyType.encrypt);
    return t;
}

bool RFBKeyboard::ProcKeyboardInfo() {
    NtwStream* s = protocol ? protocol->stream : nullptr;
    if (!s) return false;
    // The order on the wire is encrypt, then type. Both are read before either is stored, so a
    // read that throws leaves keyType as it was.
    unsigned char encrypt = s->StreamRead8();
    unsigned char type = s->StreamRead8();
    Put(keyType.encrypt, encrypt);
    Put(keyType.keyboardType, type);
    Put(keyType.valid, 1);
    return true;
}

bool RFBKeyboard::Sendkey(int key, int down) {
    // Happens even without a stream; KeyboardGetType then reports 0 until the next keyboard
    // information arrives.
    Put(keyType.encrypt, 0);
    NtwStream* s = protocol ? protocol->stream : nullptr;
    if (!s) return true;
    unsigned k = unsigned(key);
    // The key goes out big-endian in bytes 5 to 8: 0x104 becomes 00 00 01 04. Only the low byte of
    // down is sent.
    unsigned char msg[wire::kInputEventBytes] = {wire::kKeyEvent,
                                                 0,
                                                 (unsigned char)down,
                                                 0,
                                                 0,
                                                 (unsigned char)(k >> 24),
                                                 (unsigned char)(k >> 16),
                                                 (unsigned char)(k >> 8),
                                                 (unsigned char)k};
    s->StreamWriteStart();
    s->StreamWrite(msg, sizeof msg);
    s->StreamWriteFlush();
    return true;
}

int RFBKeyboard::processVK(KeyInfo_t k) {
    int ext = (k.extended & 0xFF) ? 0x100 : 0;
    int key = WithExt(k.virtualKey, ext);
    // On release, the lock keys return their toggle state instead of a table value. The 0x20000
    // bit tells these codes from table results, which are cut to 16 bits.
    if (k.pressed == 0) {
        switch (k.virtualKey) {
        case 0x14: return (k.capsLock & 0xFFFF) ? 0x2FFE5 : 0x2FFE6;
        case 0x90: return (k.numLock & 0xFFFF) ? 0x2FF7F : 0x2FF80;
        case 0x91: return (k.scrollLock & 0xFFFF) ? 0x2FF14 : 0x2FF15;
        default: break;
        }
    }
    unsigned int v = 0;
    if (Lookup(vkChars, key, &v)) return int(v & 0xFFFF);
    // If the key is not listed as given, the extended mark is flipped and tried again: 0x2D falls
    // back to 0x12D, and the other way round.
    if (Lookup(vkKeysyms, key, &v) || Lookup(vkKeysyms, key ^ 0x100, &v)) return int(v & 0xFFFF);
    if (Lookup(scanUsages, WithExt(k.usage, ext), &v)) return int(v & 0xFFFF);
    return 0;
}
