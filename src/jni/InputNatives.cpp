// Input natives of corvane.ui.RemoteVideo: keys, pointer, mouse mode and synchronisation,
// and the local lock-key LEDs.
//
// Called from the viewer's UI threads while the frame loop runs. Each pins the session with
// SessionGuard for the duration of its send; a transport error is printed, never thrown into
// Java. X is touched only through lockkeys, which keeps no display connection.

#include <jni.h>

#include <cstdio>

#include "Session.h"
#include "devices/RMDesktop.h"
#include "protocol/ErrMsg.h"
#include "x11/LockKeys.h"

extern "C" {

JNIEXPORT void JNICALL Java_corvane_ui_RemoteVideo_keyboardAction(JNIEnv*, jobject, jint virtualKey, jint usage,
                                                                  jint extended, jint pressed) {
    // The remote lock follows the local LED: a dark LED marks the key; no LED state, no event.
    if (lockkeys::IsLockUsage(usage)) {
        usage = lockkeys::MarkLockUsage(usage);
        if (usage < 0) return;
    }
    try {
        SessionGuard guard;
        RMDesktop* d = guard.desktop();
        if (!d || !d->keyboard) {
            std::puts("keyboardaction is is null");
            std::fflush(stdout);
            return;
        }
        KeyInfo_t k = {virtualKey, usage, extended, pressed, 0, 0, 0};
        d->keyboard->KeyboardAction(k);
    } catch (const ErrMsg& e) {
        PrintNativeError("KeyboardAction", e.code, e.text);
    }
}

JNIEXPORT void JNICALL Java_corvane_ui_RemoteVideo_mouseAction(JNIEnv*, jobject, jint x, jint y, jint buttons,
                                                               jint wheel) {
    try {
        SessionGuard guard;
        RMDesktop* d = guard.desktop();
        if (!d || !d->mouse) {
            std::puts("desktop is null");
            std::fflush(stdout);
            return;
        }
        // The viewer counts wheel notches the other way round.
        MouseInfo_t m = {x, y, buttons, int(0u - unsigned(wheel))};
        d->mouse->MouseAction(m);
    } catch (const ErrMsg& e) {
        PrintNativeError("MouseAction", e.code, e.text);
    }
}

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_getLEDstate(JNIEnv*, jobject) { return lockkeys::LedState(); }

// Nothing records remembered lock states to restore, so this only reads the indicators.
JNIEXPORT void JNICALL Java_corvane_ui_RemoteVideo_setLEDstate(JNIEnv*, jobject) { (void)lockkeys::ReadIndicators(); }

JNIEXPORT void JNICALL Java_corvane_ui_RemoteVideo_changeLEDstate(JNIEnv*, jobject, jint, jint usage) {
    lockkeys::ToggleLock(usage);
}

JNIEXPORT void JNICALL Java_corvane_ui_RemoteVideo_syncMouse(JNIEnv*, jobject) { sync_flag = 1; }

JNIEXPORT void JNICALL Java_corvane_ui_RemoteVideo_doCatch(JNIEnv*, jobject, jint) {}

JNIEXPORT void JNICALL Java_corvane_ui_RemoteVideo_catchLoop(JNIEnv*, jobject) {}

JNIEXPORT void JNICALL Java_corvane_ui_RemoteVideo_stopCatch(JNIEnv*, jobject) {}

// Without a session there is no mode: 0.
JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_getMouseMode(JNIEnv*, jobject) {
    SessionGuard guard;
    RMDesktop* d = guard.desktop();
    if (!d || !d->mouse) return 0;
    return jint(d->mouse->MouseGetPT().mode);
}

// 1 once the mode is set (and told to the BMC if it changed); 0 without a session or when
// the message could not be sent.
JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_setMouseMode(JNIEnv*, jobject, jint mode) {
    try {
        SessionGuard guard;
        RMDesktop* d = guard.desktop();
        if (!d || !d->mouse) return 0;
        PTerInfo_t p = d->mouse->MouseGetPT();
        p.mode = unsigned(mode);
        d->mouse->MouseSetPT(p);
        return 1;
    } catch (const ErrMsg& e) {
        PrintNativeError("setMouseMode", e.code, e.text);
        return 0;
    }
}

}  // extern "C"
