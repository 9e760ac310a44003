#pragma once
#include "protocol/RMProtocol.h"
#include "KeyRecords.h"

// Keyboard role; defaults send nothing and report success.
class RMKeyboard : public KeyboardMessages {
public:
    // Borrowed: the destructor leaves it alone, and the constructor accepts null.
    RMProtocol* protocol;

    explicit RMKeyboard(RMProtocol* p) : protocol(p) {}
    ~RMKeyboard() override {}
    virtual bool KeyboardAction(KeyInfo_t) { return true; }
    virtual bool KeyboardSync() { return true; }
    virtual bool KeyboardReset() { return true; }
    virtual bool KeyboardUpdateInfo() { return true; }
    virtual KeyTypeInfo_t KeyboardGetType() { return KeyTypeInfo_t{}; }
    virtual bool KeyboardSetType(KeyTypeInfo_t) { return true; }
    bool ProcKeyboardInfo() override { return true; }
};
