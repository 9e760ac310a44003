#pragma once
#include "RMKeyboard.h"
#include "RMMouse.h"
#include "RMPrivilege.h"
#include "RMScreen.h"

// The session's devices, created on the connection's protocol object; each registers
// itself there so that the dispatcher finds it. Fields are written once, before the
// desktop is published.
class RMDesktop {
public:
    RMKeyboard* keyboard;
    RMMouse* mouse;
    RMScreen* screen;
    RMPrivilege* privilege;

    explicit RMDesktop(RMProtocol* protocol);
    ~RMDesktop();

private:
    RMProtocol* protocol_;
    RMDesktop(const RMDesktop&) = delete;
    RMDesktop& operator=(const RMDesktop&) = delete;
};
