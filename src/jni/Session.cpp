#include "Session.h"

#include <cstring>

#include "devices/RMKeyboard.h"
#include "protocol/HostCallbacks.h"
#include "video/RFBScreen.h"

jfieldID connInfoIpFid = nullptr, connInfoPortFid = nullptr, userInfoUserNameFid = nullptr,
         userInfoPasswordFid = nullptr;

JavaVM* jvm = nullptr;
jobject remoteVideo = nullptr;
jmethodID changeResolutionMid = nullptr, errorHandlerMid = nullptr, genEventMid = nullptr,
          privilegeCtrlMid = nullptr, setViewerConfigMid = nullptr, addClipBoundsMid = nullptr,
          getScreenUILangMid = nullptr, getQuickCursorMid = nullptr, setNormalStartMid = nullptr;
jobject frameObj = nullptr;
unsigned char* frameBuffer = nullptr;
size_t frameBufferSize = 0;
jobject cursorObj = nullptr;
unsigned char* cursorBuffer = nullptr;
size_t cursorBufferSize = 0;
KeyTypeInfo_t keytype = {};

ScreenReqInfo_t scinfo = {0, 0, 639, 479, 0};
std::atomic<int> flag{0};
int fullupdate = 0;
std::atomic<int> sync_flag{0};
std::atomic<int> count{0};
std::atomic<int> platVer{0};

std::atomic<int> startCapture{0};
std::atomic<FILE*> captureFile{nullptr};
char captureName[64] = {};
std::atomic<FILE*> sourceFile{nullptr};
char sourceName[64] = {};
std::atomic<int> screenSource{0};
std::atomic<int> playbackStatus{0};
std::atomic<int> isReplayRecord{1};

void PrintNativeError(const char* where, int code, const char* text) {
    std::printf("[%s] Error Code: %d\tReason: %s\n", where, code, text);
    std::fflush(stdout);
}

namespace {

// A JNI environment for the calling thread; attaches it only if needed and detaches
// only what it attached.
class CallbackEnv {
public:
    CallbackEnv() {
        if (jvm == nullptr) return;
        if (jvm->GetEnv(reinterpret_cast<void**>(&env_), JNI_VERSION_1_6) == JNI_EDETACHED) {
            if (jvm->AttachCurrentThread(reinterpret_cast<void**>(&env_), nullptr) == JNI_OK)
                attached_ = true;
            else
                env_ = nullptr;
        }
    }
    ~CallbackEnv() {
        if (attached_) jvm->DetachCurrentThread();
    }
    JNIEnv* get() const { return remoteVideo != nullptr ? env_ : nullptr; }

private:
    JNIEnv* env_ = nullptr;
    bool attached_ = false;
};

// Callbacks return normally whatever Java does; a pending exception must not poison the
// next JNI call of the frame loop.
void Call(JNIEnv* env, jmethodID mid, ...) {
    if (env == nullptr || mid == nullptr) return;
    va_list args;
    va_start(args, mid);
    env->CallVoidMethodV(remoteVideo, mid, args);
    va_end(args);
    if (env->ExceptionCheck()) env->ExceptionClear();
}

jbyteArray Bytes(JNIEnv* env, const unsigned char* data, int n) {
    jbyteArray a = env->NewByteArray(n);
    if (a != nullptr && data != nullptr) env->SetByteArrayRegion(a, 0, n, reinterpret_cast<const jbyte*>(data));
    return a;
}

void JniAddClipBounds(int x, int y, int w, int h) {
    CallbackEnv e;
    Call(e.get(), addClipBoundsMid, jint(x), jint(y), jint(w), jint(h));
}

void JniGetQuickCursor() {
    CallbackEnv e;
    Call(e.get(), getQuickCursorMid);
}

void JniGetScreenUILangConfig(int a, int b) {
    CallbackEnv e;
    Call(e.get(), getScreenUILangMid, jint(a), jint(b));
}

void JniPrivilegeControl(int kind, int value, const unsigned char* data) {
    CallbackEnv e;
    JNIEnv* env = e.get();
    if (env == nullptr) return;
    jbyteArray a = Bytes(env, data, 256);
    Call(env, privilegeCtrlMid, jint(kind), jint(value), a);
    if (a != nullptr) env->DeleteLocalRef(a);
}

void JniSetNormalStart(int v) {
    CallbackEnv e;
    Call(e.get(), setNormalStartMid, jint(v));
}

void sendViewerConfig() {
    CallbackEnv e;
    JNIEnv* env = e.get();
    if (env == nullptr) return;
    jbyteArray a = Bytes(env, g_config, 4);
    Call(env, setViewerConfigMid, jint(g_session_id), a);
    if (a != nullptr) env->DeleteLocalRef(a);
}

jmethodID Method(JNIEnv* env, jclass cls, const char* name, const char* sig) {
    if (cls == nullptr) return nullptr;
    jmethodID m = env->GetMethodID(cls, name, sig);
    // A missing callback is reported below; the lookup's exception must not stop init.
    if (env->ExceptionCheck()) env->ExceptionClear();
    return m;
}

void ReplaceGlobal(JNIEnv* env, jobject& slot, jobject value) {
    if (slot != nullptr) env->DeleteGlobalRef(slot);
    slot = value != nullptr ? env->NewGlobalRef(value) : nullptr;
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_corvane_ui_RemoteVideo_init(JNIEnv* env, jobject self, jclass cls, jobject frame,
                                                        jobject cursor) {
    // A second init tears the first session's desktop down instead of leaking it.
    SessionDropDesktop();

    env->GetJavaVM(&jvm);
    ReplaceGlobal(env, remoteVideo, self);

    changeResolutionMid = Method(env, cls, "changeResolution", "(II)V");
    errorHandlerMid = Method(env, cls, "errorHandler", "(I)V");
    genEventMid = Method(env, cls, "genKeyEvent", "(II)V");
    privilegeCtrlMid = Method(env, cls, "privilegeCtrl", "(II[B)V");
    setViewerConfigMid = Method(env, cls, "setViewerConfig", "(I[B)V");
    addClipBoundsMid = Method(env, cls, "addClipBounds", "(IIII)V");
    getScreenUILangMid = Method(env, cls, "getScreenUILangConf", "(II)V");
    getQuickCursorMid = Method(env, cls, "getQuickCursorUpdate", "()V");
    setNormalStartMid = Method(env, cls, "setNormalStart", "(I)V");
    if (changeResolutionMid == nullptr || errorHandlerMid == nullptr || privilegeCtrlMid == nullptr ||
        addClipBoundsMid == nullptr || setNormalStartMid == nullptr) {
        std::puts("Java_corvane_RemoteVideo_init failed");
        std::fflush(stdout);
    }

    g_hostCallbacks.addClipBounds = JniAddClipBounds;
    g_hostCallbacks.getQuickCursor = JniGetQuickCursor;
    g_hostCallbacks.getScreenUILangConfig = JniGetScreenUILangConfig;
    g_hostCallbacks.privilegeControl = JniPrivilegeControl;
    g_hostCallbacks.SetThreadNormaleStart = JniSetNormalStart;

    sendViewerConfig();

    ReplaceGlobal(env, frameObj, frame);
    frameBuffer = frame != nullptr ? static_cast<unsigned char*>(env->GetDirectBufferAddress(frame)) : nullptr;
    jlong fcap = frame != nullptr ? env->GetDirectBufferCapacity(frame) : -1;
    frameBufferSize = (frameBuffer != nullptr && fcap > 0) ? size_t(fcap) : 0;
    ReplaceGlobal(env, cursorObj, cursor);
    cursorBuffer = cursor != nullptr ? static_cast<unsigned char*>(env->GetDirectBufferAddress(cursor)) : nullptr;
    jlong ccap = cursor != nullptr ? env->GetDirectBufferCapacity(cursor) : -1;
    cursorBufferSize = (cursorBuffer != nullptr && ccap > 0) ? size_t(ccap) : 0;
    if (env->ExceptionCheck()) env->ExceptionClear();

    // Without a logged-in connection there is no session to build.
    RMConnection* conn = connection.load();
    if (conn == nullptr || conn->ConnGetProctocl() == nullptr || conn->ConnGetProctocl()->stream == nullptr) return;

    RMDesktop* d = new RMDesktop(conn->ConnGetProctocl());
    static_cast<RFBScreen*>(d->screen)->ScreenSetFrameBuffSized(frameBuffer, frameBufferSize, cursorBuffer,
                                                                cursorBufferSize);
    d->keyboard->KeyboardSetType(keytype);
    desktop.store(d);
}

JNIEXPORT void JNICALL Java_corvane_ui_RemoteVideo_destory(JNIEnv*, jobject) { SessionTeardown(); }

}  // extern "C"
