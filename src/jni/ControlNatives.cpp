// Console controls of corvane.ui.RemoteVideo: power, hot plug, keep-alive answer, QoS,
// BMC screen language, privilege request, and read-outs of screen, power and platform.
//
// Called from the viewer's UI threads while the frame loop runs. The session pins itself for
// each; without a session (before init, after destory) nothing is sent and
// the result is 0. A transport error is printed and reported as 0, never thrown into Java.

#include <jni.h>

#include <cstdio>

#include "Session.h"

namespace {

const jsize kKickBytes = jsize(wire::kPrivilegeRequestData);

corvane::ConsoleSession& S() { return TheSession(); }

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_setPowerOn(JNIEnv*, jobject) {
    return NativeResult("setPowerOn", S().SendPower(corvane::PowerAction::kOn));
}

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_setPowerOff(JNIEnv*, jobject) {
    return NativeResult("setPowerOff", S().SendPower(corvane::PowerAction::kOff));
}

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_setPowerReset(JNIEnv*, jobject) {
    return NativeResult("setPowerReset", S().SendPower(corvane::PowerAction::kReset));
}

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_setSoftPowerOff(JNIEnv*, jobject) {
    return NativeResult("setSoftPowerOff", S().SendPower(corvane::PowerAction::kSoftOff));
}

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_getPowerStatus(JNIEnv*, jobject) {
    return NativeResult("getPowerStatus", S().PowerStatus());
}

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_hotPlug(JNIEnv*, jobject) {
    return NativeResult("hotPlug", S().HotPlug());
}

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_updateInfo(JNIEnv*, jobject) {
    return NativeResult("updateInfo", S().UpdateInfo());
}

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_sendKeepAliveAck(JNIEnv*, jobject) {
    return NativeResult("sendKeepAliveAck", S().SendKeepAliveAck());
}

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_setQosParameter(JNIEnv*, jobject, jint a, jint b, jint c) {
    return NativeResult("setQosParameter", S().SetQos(a, b, c));
}

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_setScreenUILang(JNIEnv*, jobject, jint a, jint b) {
    return NativeResult("setScreenUILang", S().SetLanguage(a, b));
}

// The answer arrives later through the frame loop (getScreenUILangConf).
JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_getScreenUILang(JNIEnv*, jobject) {
    return NativeResult("getScreenUILang", S().RequestLanguage());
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
    return NativeResult("sendPrivilegeCtrl", S().SendPrivilegeRequest(kind, block));
}

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_getScreenLevel(JNIEnv*, jobject) {
    return NativeResult("getScreenLevel", S().ScreenLevel());
}

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_getScreenMode(JNIEnv*, jobject) {
    return NativeResult("getScreenMode", S().ScreenMode());
}

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_getPlatVer(JNIEnv*, jobject) { return S().ResolutionEncoding(); }

}  // extern "C"
