#include "Session.h"

#include <cstdarg>
#include <cstring>

#include "video/DecoderRecords.h"

jfieldID connInfoIpFid = nullptr, connInfoPortFid = nullptr, userInfoUserNameFid = nullptr,
         userInfoPasswordFid = nullptr;

JavaVM* jvm = nullptr;
jobject remoteVideo = nullptr;
jmethodID changeResolutionMid = nullptr, errorHandlerMid = nullptr, genEventMid = nullptr, privilegeCtrlMid = nullptr,
          setViewerConfigMid = nullptr, addClipBoundsMid = nullptr, getScreenUILangMid = nullptr,
          getQuickCursorMid = nullptr, setNormalStartMid = nullptr, addChangedRectMid = nullptr;
// These references keep the direct buffers reachable while the session works with their raw
// addresses; without them the garbage collector could free the memory.
jobject frameObj = nullptr;
jobject cursorObj = nullptr;

namespace {
// The addClipBounds calls of a frame go to Java in one call (RemoteVideo.clipBoundsBatch)
// when the host is our RemoteVideo: the blocks, then the whole-screen marker, as 16-bit
// x, y, width, height.
jmethodID clipBatchMid = nullptr;
jobject clipBatchBuffer = nullptr;
UpdateBlock clipBatch[kMaxUpdateBlocks + 1];
}  // namespace

void PrintNativeError(const char* where, int code, const char* text) {
    std::printf("[%s] Error Code: %d\tReason: %s\n", where, code, text);
    std::fflush(stdout);
}

jint NativeResult(const char* where, const corvane::Outcome& o) {
    if (o.status == corvane::Outcome::kFailed) PrintNativeError(where, o.code, o.text);
    // Only kDone passes its value on. A failure prints and gives 0, other states give 0 silently,
    // so Java cannot tell them from a finished call whose value is 0.
    return o.status == corvane::Outcome::kDone ? jint(o.value) : 0;
}

namespace {

// A JNI environment for the calling thread; attaches it only if needed and detaches
// only what it attached.
class CallbackEnv {
public:
    CallbackEnv() {
        if (jvm == nullptr) return;
        // On a thread Java already knows, GetEnv succeeds and attached_ stays false. Of two nested
        // objects on a foreign thread, therefore, only the outer one detaches, and the inner one's
        // end leaves the environment usable.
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
    // Null also before init has set a receiver, which callers treat as "drop this callback".
    JNIEnv* get() const { return remoteVideo != nullptr ? env_ : nullptr; }

private:
    JNIEnv* env_ = nullptr;
    bool attached_ = false;
};

// Callbacks return normally whatever Java does; a pending exception must not poison the
// next JNI call of the frame loop.
void Call(JNIEnv* env, jmethodID mid, ...) {
    // The arguments reach Java unchecked, so their number and types must match the signature
    // looked up in init; hence the jint casts at the callers.
    if (env == nullptr || mid == nullptr) return;
    va_list args;
    va_start(args, mid);
    env->CallVoidMethodV(remoteVideo, mid, args);
    va_end(args);
    if (env->ExceptionCheck()) env->ExceptionClear();
}

jbyteArray Bytes(JNIEnv* env, const unsigned char* data, int n) {
    jbyteArray a = env->NewByteArray(n);
    // With null data the array keeps the zeros Java fills it with; otherwise data must hold at
    // least n bytes.
    if (a != nullptr && data != nullptr) env->SetByteArrayRegion(a, 0, n, reinterpret_cast<const jbyte*>(data));
    return a;
}

// Per thread because a JNIEnv and a local reference are valid only on their own thread; a callback
// raised elsewhere finds null here and takes the other route.
thread_local JNIEnv* tCallEnv = nullptr;
thread_local jobject tCallSelf = nullptr;

// A callback of the running frame-loop native, else through the session's receiver.
void CallFrameLoop(jmethodID mid, jint a, jint b, int args) {
    if (mid == nullptr) return;
    if (tCallEnv != nullptr) {
        // args picks the call that fits the Java signature: 1 for "(I)V", where b is ignored,
        // otherwise two ints for "(II)V".
        if (args == 1)
            tCallEnv->CallVoidMethod(tCallSelf, mid, a);
        else
            tCallEnv->CallVoidMethod(tCallSelf, mid, a, b);
        if (tCallEnv->ExceptionCheck()) tCallEnv->ExceptionClear();
        return;
    }
    CallbackEnv e;
    if (args == 1)
        Call(e.get(), mid, a);
    else
        Call(e.get(), mid, a, b);
}

// The Java callbacks as the session's listener.
class JavaHost : public corvane::SessionListener {
public:
    void OnResolution(int width, int height) override { CallFrameLoop(changeResolutionMid, width, height, 2); }

    void OnChangedBlocks(const UpdateBlock* blocks, int count, bool fullUpdate) override {
        CallbackEnv e;
        JNIEnv* env = e.get();
        if (env == nullptr || addClipBoundsMid == nullptr) return;
        if (count > int(kMaxUpdateBlocks)) count = int(kMaxUpdateBlocks);
        const int calls = count + (fullUpdate ? 1 : 0);
        int done = 0;
        if (clipBatchMid != nullptr && calls > 0) {
            std::memcpy(clipBatch, blocks, sizeof(UpdateBlock) * size_t(count));
            if (fullUpdate) clipBatch[count] = UpdateBlock{-1, -1, -1, -1};
            done = env->CallIntMethod(remoteVideo, clipBatchMid, clipBatchBuffer, jint(calls));
            // It only throws before its first call (no memory for its view of the buffer).
            if (env->ExceptionCheck()) {
                env->ExceptionClear();
                done = 0;
            }
            if (done < 0 || done > calls) done = calls;
        }
        for (int i = done; i < count; i++)
            Call(env, addClipBoundsMid, jint(blocks[i].x), jint(blocks[i].y), jint(blocks[i].width),
                 jint(blocks[i].height));
        if (fullUpdate && done <= count) Call(env, addClipBoundsMid, jint(-1), jint(-1), jint(-1), jint(-1));
    }

    // A host class that declares addChangedRect gets merged rectangles, and no addClipBounds.
    bool WantsChangedRects() const override { return addChangedRectMid != nullptr; }

    void OnChangedRects(const corvane::ChangedRect* rects, int count) override {
        CallbackEnv e;
        JNIEnv* env = e.get();
        for (int i = 0; i < count; i++)
            Call(env, addChangedRectMid, jint(rects[i].x), jint(rects[i].y), jint(rects[i].width),
                 jint(rects[i].height));
    }

    void OnCursor() override {
        CallbackEnv e;
        Call(e.get(), getQuickCursorMid);
    }

    void OnFrameLoopError(corvane::FrameCall call, int code, const char* text) override {
        PrintNativeError(call == corvane::FrameCall::kRequest ? "updateImage()" : "runImage()", code, text);
        // A step failing with -4 is printed under both names, yet errorHandler is called once.
        if (call == corvane::FrameCall::kStep && code == -4) PrintNativeError("runImage2()", code, text);
        CallFrameLoop(errorHandlerMid, code, 0, 1);
    }

    void OnNormalStart(int normal) override {
        CallbackEnv e;
        Call(e.get(), setNormalStartMid, jint(normal));
    }

    void OnPrivilege(int kind, int value, const unsigned char* data) override {
        CallbackEnv e;
        JNIEnv* env = e.get();
        // Checked here because Bytes uses env directly, whereas Call accepts null.
        if (env == nullptr) return;
        jbyteArray a = Bytes(env, data, int(wire::kPrivilegeReportData));
        Call(env, privilegeCtrlMid, jint(kind), jint(value), a);
        // Freed by hand, as local references otherwise pile up until the thread returns to Java,
        // which a long-running loop may not do for a long time.
        if (a != nullptr) env->DeleteLocalRef(a);
    }

    void OnLanguage(int first, int second) override {
        CallbackEnv e;
        Call(e.get(), getScreenUILangMid, jint(first), jint(second));
    }

    void OnViewerConfig(int sessionId, const unsigned char* config) override {
        CallbackEnv e;
        JNIEnv* env = e.get();
        if (env == nullptr) return;
        jbyteArray a = Bytes(env, config, int(wire::kViewerConfigBytes));
        Call(env, setViewerConfigMid, jint(sessionId), a);
        if (a != nullptr) env->DeleteLocalRef(a);
    }
};

// refresh, changeScreenInfo and the request choice of the frame loop meet inside the Java
// monitor of the frame buffer object, as the host expects.
class FrameMonitorGate : public corvane::RequestGate {
public:
    void Enter() override {
        JNIEnv* env = MonitorEnv();
        if (env == nullptr) return;
        // MonitorEnter blocks while another thread owns the monitor; repeating it on an error
        // means the caller does not go on without the lock. The monitor is re-entrant and owned by
        // a thread, so each Enter needs its Leave on the same thread.
        while (env->MonitorEnter(frameObj) != JNI_OK) {
        }
    }
    void Leave() override {
        JNIEnv* env = MonitorEnv();
        if (env == nullptr) return;
        while (env->MonitorExit(frameObj) != JNI_OK) {
        }
    }

private:
    // Natives run on Java threads, which are attached.
    static JNIEnv* MonitorEnv() {
        if (frameObj == nullptr || jvm == nullptr) return nullptr;
        JNIEnv* env = nullptr;
        if (jvm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) return nullptr;
        return env;
    }
};

jmethodID Method(JNIEnv* env, jclass cls, const char* name, const char* sig) {
    if (cls == nullptr) return nullptr;
    jmethodID m = env->GetMethodID(cls, name, sig);
    // A missing callback is reported below; the lookup's exception must not stop init.
    if (env->ExceptionCheck()) env->ExceptionClear();
    return m;
}

void ReplaceGlobal(JNIEnv* env, jobject& slot, jobject value) {
    // The old reference goes first, so value must not be the slot's own reference; a local
    // reference to the same object is fine.
    if (slot != nullptr) env->DeleteGlobalRef(slot);
    slot = value != nullptr ? env->NewGlobalRef(value) : nullptr;
}

// The batch of addClipBounds calls, for a host object of our RemoteVideo whose callback
// class is a RemoteVideo too: the Java call then reaches the same addClipBounds as a call
// from here. A host with a RemoteVideo class of its own (no clipBoundsBatch) gets the calls
// one by one from here.
jmethodID ClipBatchMethod(JNIEnv* env, jobject self, jclass cls) {
    jmethodID m = nullptr;
    jclass rv = env->FindClass("corvane/ui/RemoteVideo");
    if (rv != nullptr && cls != nullptr && env->IsInstanceOf(self, cls) && env->IsAssignableFrom(cls, rv)) {
        jfieldID on = env->GetStaticFieldID(rv, "batchClipBounds", "Z");
        if (on != nullptr && env->GetStaticBooleanField(rv, on) == JNI_TRUE)
            m = env->GetMethodID(rv, "clipBoundsBatch", "(Ljava/nio/ByteBuffer;I)I");
    }
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        m = nullptr;
    }
    if (rv != nullptr) env->DeleteLocalRef(rv);
    if (m != nullptr && clipBatchBuffer == nullptr) {
        jobject b = env->NewDirectByteBuffer(clipBatch, jlong(sizeof clipBatch));
        if (env->ExceptionCheck()) env->ExceptionClear();
        if (b != nullptr) {
            clipBatchBuffer = env->NewGlobalRef(b);
            env->DeleteLocalRef(b);
        }
    }
    return clipBatchBuffer != nullptr ? m : nullptr;
}

}  // namespace

corvane::ConsoleSession& TheSession() {
    // Never destroyed: natives may still run on other threads while the process exits.
    static corvane::ConsoleSession* session = [] {
        static JavaHost host;
        static FrameMonitorGate gate;
        auto* s = new corvane::ConsoleSession(&host);
        // Set before the pointer is returned, so no caller meets a session without its gate. The
        // static's initializer runs once even when several threads arrive together.
        s->SetRequestGate(&gate);
        return s;
    }();
    return *session;
}

// Must live on the native's own thread and end with it, because self is valid only for that call.
FrameLoopCall::FrameLoopCall(JNIEnv* env, jobject self) {
    tCallEnv = env;
    tCallSelf = self;
}

FrameLoopCall::~FrameLoopCall() {
    // Cleared, not restored to an earlier value, so these objects are not meant to nest on one
    // thread.
    tCallEnv = nullptr;
    tCallSelf = nullptr;
}

extern "C" {

JNIEXPORT void JNICALL Java_corvane_ui_RemoteVideo_init(JNIEnv* env, jobject self, jclass cls, jobject frame,
                                                        jobject cursor) {
    // A second init tears the first session's desktop down instead of leaking it.
    corvane::ConsoleSession& session = TheSession();
    session.DropDesktop();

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
    addChangedRectMid = Method(env, cls, "addChangedRect", "(IIII)V");  // optional
    clipBatchMid = ClipBatchMethod(env, self, cls);
    if (changeResolutionMid == nullptr || errorHandlerMid == nullptr || privilegeCtrlMid == nullptr ||
        addClipBoundsMid == nullptr || setNormalStartMid == nullptr) {
        std::puts("Java_corvane_RemoteVideo_init failed");
        std::fflush(stdout);
    }

    corvane::SessionBuffers buffers;
    ReplaceGlobal(env, frameObj, frame);
    buffers.frame = frame != nullptr ? static_cast<unsigned char*>(env->GetDirectBufferAddress(frame)) : nullptr;
    jlong fcap = frame != nullptr ? env->GetDirectBufferCapacity(frame) : -1;
    buffers.frameBytes = (buffers.frame != nullptr && fcap > 0) ? size_t(fcap) : 0;
    ReplaceGlobal(env, cursorObj, cursor);
    buffers.cursor = cursor != nullptr ? static_cast<unsigned char*>(env->GetDirectBufferAddress(cursor)) : nullptr;
    jlong ccap = cursor != nullptr ? env->GetDirectBufferCapacity(cursor) : -1;
    buffers.cursorBytes = (buffers.cursor != nullptr && ccap > 0) ? size_t(ccap) : 0;
    if (env->ExceptionCheck()) env->ExceptionClear();

    // Reports the viewer configuration, then builds the devices if a login happened.
    session.Attach(buffers);
}

// The global references and method IDs stay, so callbacks raised during or after Close still have
// a receiver; the next init replaces them.
JNIEXPORT void JNICALL Java_corvane_ui_RemoteVideo_destory(JNIEnv*, jobject) { TheSession().Close(); }

}  // extern "C"
