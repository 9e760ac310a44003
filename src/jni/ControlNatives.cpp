// Console controls of corvane.ui.RemoteVideo: power, hot plug, keep-alive answer, QoS,
// BMC screen language, privilege request, and read-outs of screen, power and platform.
//
// Called from the viewer's UI threads while the frame loop runs. Each pins the session
// with SessionGuard; without a session (before init, after destory) nothing is sent and
// the result is 0. A transport error is printed and reported as 0, never thrown into Java.

#include <jni.h>

#include <cstdio>

#include "Session.h"
#include "devices/RMDesktop.h"
#include "protocol/ErrMsg.h"

namespace {

const jsize kKickBytes = 64;

// Runs op(desktop) with the session pinned; 0 without a desktop or on a transport error.
template <class Op>
jint WithDesktop(const char* where, Op op) {
    try {
        SessionGuard guard;
        RMDesktop* d = guard.desktop();
        if (!d) return 0;
        return op(d);
    } catch (const ErrMsg& e) {
        PrintNativeError(where, e.code, e.text);
        return 0;
    }
}

// Same for operations of the connection's protocol object.
template <class Op>
jint WithProtocol(const char* where, Op op) {
    try {
        SessionGuard guard;
        RMConnection* c = guard.connection();
        if (!c || !guard.desktop()) return 0;
        RMProtocol* p = c->ConnGetProctocl();
        if (!p) return 0;
        return op(p);
    } catch (const ErrMsg& e) {
        PrintNativeError(where, e.code, e.text);
        return 0;
    }
}

jint Power(const char* where, unsigned char action) {
    return WithDesktop(where, [action](RMDesktop* d) -> jint {
        return d->screen && d->screen->SetPowerOnOff(action) ? 1 : 0;
    });
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_setPowerOn(JNIEnv*, jobject) { return Power("setPowerOn", 1); }

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_setPowerOff(JNIEnv*, jobject) { return Power("setPowerOff", 0); }

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_setPowerReset(JNIEnv*, jobject) {
    return Power("setPowerReset", 2);
}

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_setSoftPowerOff(JNIEnv*, jobject) {
    return Power("setSoftPowerOff", 3);
}

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_getPowerStatus(JNIEnv*, jobject) {
    return WithDesktop("getPowerStatus", [](RMDesktop* d) -> jint {
        return d->mouse ? static_cast<jint>(d->mouse->MouseGetPT().power) : 0;
    });
}

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_hotPlug(JNIEnv*, jobject) {
    return WithDesktop("hotPlug", [](RMDesktop* d) -> jint { return d->mouse && d->mouse->MouseHotPlug() ? 1 : 0; });
}

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_updateInfo(JNIEnv*, jobject) {
    return WithDesktop("updateInfo",
                       [](RMDesktop* d) -> jint { return d->mouse && d->mouse->MouseUpdateInfo() ? 1 : 0; });
}

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_sendKeepAliveAck(JNIEnv*, jobject) {
    return WithProtocol("sendKeepAliveAck", [](RMProtocol* p) -> jint { return p->ProcAlive(true) ? 1 : 0; });
}

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_setQosParameter(JNIEnv*, jobject, jint a, jint b, jint c) {
    return WithProtocol("setQosParameter", [a, b, c](RMProtocol* p) -> jint { return p->ProcQos(a, b, c) ? 1 : 0; });
}

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_setScreenUILang(JNIEnv*, jobject, jint a, jint b) {
    return WithProtocol("setScreenUILang",
                        [a, b](RMProtocol* p) -> jint { return p->ProcSetScreenUI(a, b) ? 1 : 0; });
}

// The answer arrives later through the frame loop (getScreenUILangConf).
JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_getScreenUILang(JNIEnv*, jobject) {
    return WithProtocol("getScreenUILang", [](RMProtocol* p) -> jint { return p->ProcGetScreenUI(); });
}

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_sendPrivilegeCtrl(JNIEnv* env, jobject, jint kind, jint,
                                                                    jbyteArray bytes) {
    puts("In JNI function: sendPrivilegeCtrl");
    fflush(stdout);
    // A request always carries 64 bytes; a shorter array would send bytes the viewer never
    // gave, so nothing goes out.
    if (!bytes || env->GetArrayLength(bytes) < kKickBytes) return 0;
    unsigned char block[kKickBytes] = {};
    env->GetByteArrayRegion(bytes, 0, kKickBytes, reinterpret_cast<jbyte*>(block));
    if (env->ExceptionCheck()) return 0;
    return WithDesktop("sendPrivilegeCtrl", [kind, &block](RMDesktop* d) -> jint {
        return d->privilege && d->privilege->SendKickRequest(kind, block) ? 1 : 0;
    });
}

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_getScreenLevel(JNIEnv*, jobject) {
    return WithDesktop("getScreenLevel", [](RMDesktop* d) -> jint {
        return d->screen ? static_cast<jint>(d->screen->ScreenGetInfo().level) : 0;
    });
}

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_getScreenMode(JNIEnv*, jobject) {
    return WithDesktop("getScreenMode", [](RMDesktop* d) -> jint {
        return d->screen ? static_cast<jint>(d->screen->ScreenGetInfo().mode) : 0;
    });
}

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_getPlatVer(JNIEnv*, jobject) { return platVer.load(); }

}  // extern "C"
