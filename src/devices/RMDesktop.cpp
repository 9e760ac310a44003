#include "RMDesktop.h"

#include "devices/RFBScreen.h"
#include "RFBKeyboard.h"
#include "RFBMouse.h"
#include "RFBPrivilege.h"

RMDesktop::RMDesktop(RMProtocol* protocol) : protocol_(protocol) {
    keyboard = new RFBKeyboard(protocol);
    mouse = new RFBMouse(protocol);
    screen = new RFBScreen(protocol);
    privilege = new RFBPrivilege(protocol);
}

RMDesktop::~RMDesktop() {
    // All four go with the desktop (natives on other threads are kept out by the session
    // guard), and the protocol stops pointing at them.
    if (protocol_ != nullptr) {
        if (protocol_->keyboard == keyboard) protocol_->keyboard = nullptr;
        if (protocol_->mouse == mouse) protocol_->mouse = nullptr;
        if (protocol_->screen == screen) protocol_->screen = nullptr;
        if (protocol_->privilege == privilege) protocol_->privilege = nullptr;
    }
    delete screen;
    delete keyboard;
    delete mouse;
    delete privilege;
}
