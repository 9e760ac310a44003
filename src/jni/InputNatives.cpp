// Input natives of corvane.ui.RemoteVideo: keys, pointer, mouse mode and synchronisation,
// and the local lock-key LEDs.
//
// Called from the viewer's UI threads while the frame loop runs. The session pins itself for
// the duration of each send; a transport error is printed, never thrown into
// Java. X is touched only through lockkeys, which keeps no display connection.

#include <jni.h>

#include <cstdio>

#include "Session.h"
#include "x11/LockKeys.h"

extern "C" {

JNIEXPORT void JNICALL Java_corvane_ui_RemoteVideo_keyboardAction(JNIEnv*, jobject, jint virtualKey, jint usage,
                                                                  jint extended, jint pressed) {
    // The remote lock follows the local LED: a dark LED marks the key; no LED state, no event.
    if (lockkeys::IsLockUsage(usage)) {
        usage = lockkeys::MarkLockUsage(usage);
        if (usage < 0) return;
    }
    corvane::Outcome o = TheSession().SendKey(usage, pressed != 0);
    if (o.status == corvane::Outcome::kNoSession) {
        std::puts("keyboardaction is is null");
        std::fflush(stdout);
    } else if (o.status == corvane::Outcome::kFailed) {
        PrintNativeError("KeyboardAction", o.code, o.text);
    }
}

JNIEXPORT void JNICALL Java_corvane_ui_RemoteVideo_mouseAction(JNIEnv*, jobject, jint x, jint y, jint buttons,
                                                               jint wheel) {
    // The viewer counts wheel notches the other way round.
    corvane::Outcome o = TheSession().SendPointer(x, y, buttons, int(0u - unsigned(wheel)));
    if (o.status == corvane::Outcome::kNoSession) {
        std::puts("desktop is null");
        std::fflush(stdout);
    } else if (o.status == corvane::Outcome::kFailed) {
        PrintNativeError("MouseAction", o.code, o.text);
    }
}

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_getLEDstate(JNIEnv*, jobject) { return lockkeys::LedState(); }

// Nothing records remembered lock states to restore, so this only reads the indicators.
JNIEXPORT void JNICALL Java_corvane_ui_RemoteVideo_setLEDstate(JNIEnv*, jobject) { (void)lockkeys::ReadIndicators(); }

JNIEXPORT void JNICALL Java_corvane_ui_RemoteVideo_changeLEDstate(JNIEnv*, jobject, jint, jint usage) {
    lockkeys::ToggleLock(usage);
}

JNIEXPORT void JNICALL Java_corvane_ui_RemoteVideo_syncMouse(JNIEnv*, jobject) { TheSession().RequestMouseSync(); }

JNIEXPORT void JNICALL Java_corvane_ui_RemoteVideo_doCatch(JNIEnv*, jobject, jint) {}

JNIEXPORT void JNICALL Java_corvane_ui_RemoteVideo_catchLoop(JNIEnv*, jobject) {}

JNIEXPORT void JNICALL Java_corvane_ui_RemoteVideo_stopCatch(JNIEnv*, jobject) {}

// Without a session there is no mode: 0.
JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_getMouseMode(JNIEnv*, jobject) {
    return NativeResult("getMouseMode", TheSession().MouseMode());
}

// 1 once the mode is set (and told to the BMC if it changed); 0 without a session or when
// the message could not be sent.
JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_setMouseMode(JNIEnv*, jobject, jint mode) {
    return NativeResult("setMouseMode", TheSession().SetMouseMode(mode));
}

}  // extern "C"
