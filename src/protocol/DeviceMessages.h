#pragma once

// What the dispatcher hands to the devices: each reads the rest of a server message that
// belongs to it. The devices' roles implement these; the protocol knows no more of them.
class ScreenMessages {
public:
    virtual ~ScreenMessages() {}
    virtual bool ScreenDecode() = 0;         // framebuffer update
    virtual bool ScreenCursorPosProc() = 0;  // cursor shape and position
    virtual void GetScreenUILang() = 0;      // language report
};

class KeyboardMessages {
public:
    virtual ~KeyboardMessages() {}
    virtual bool ProcKeyboardInfo() = 0;
};

class MouseMessages {
public:
    virtual ~MouseMessages() {}
    virtual bool ProcMouseInfo() = 0;
};

class PrivilegeMessages {
public:
    virtual ~PrivilegeMessages() {}
    virtual bool ProcPrivilegeInfo() = 0;
};
