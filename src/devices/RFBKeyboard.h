/*
 * Declares the RFB keyboard, which replaces every default of the keyboard role. Sync, reset and
 * setting the type are answered inline with success and put nothing on the wire, so a true from
 * them does not show that the BMC was contacted.
 */
#pragma once
#include <map>

#include "RMCryto.h"
#include "RMKeyboard.h"

// Keyboard of the RFB dialect: key events, keyboard information and the virtual-key map.
class RFBKeyboard : public RMKeyboard {
public:
    KeyTypeInfo_t keyType;
    RMCryto* cryto;
    std::map<int, unsigned int> vkChars;
    std::map<int, unsigned int> vkKeysyms;
    std::map<int, unsigned int> scanUsages;

    explicit RFBKeyboard(RMProtocol* p);
    ~RFBKeyboard() override;
    bool KeyboardAction(KeyInfo_t k) override;
    bool KeyboardSync() override { return true; }
    bool KeyboardReset() override { return true; }
    bool KeyboardUpdateInfo() override;
    KeyTypeInfo_t KeyboardGetType() override;
    bool KeyboardSetType(KeyTypeInfo_t) override { return true; }
    bool ProcKeyboardInfo() override;
    virtual bool Sendkey(int key, int down);
    virtual int processVK(KeyInfo_t k);
};
