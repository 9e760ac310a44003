#include <mutex>

#include "Session.h"
#include "devices/RMMouse.h"
#include "protocol/ErrMsg.h"
#include "protocol/HostCallbacks.h"
#include "video/RFBScreen.h"

// The frame loop: one Java thread calls these natives; refresh and changeScreenInfo may
// come from any thread and meet it only in `flag`, inside the monitor of frameObj.

namespace {

class FrameMonitor {
public:
    explicit FrameMonitor(JNIEnv* env) : env_(env) {
        if (frameObj == nullptr) return;
        while (env_->MonitorEnter(frameObj) != JNI_OK) {
        }
        held_ = true;
    }
    ~FrameMonitor() {
        if (!held_) return;
        while (env_->MonitorExit(frameObj) != JNI_OK) {
        }
    }

private:
    JNIEnv* env_;
    bool held_ = false;
};

void CallJava(JNIEnv* env, jobject self, jmethodID mid, jint a) {
    if (mid == nullptr) return;
    env->CallVoidMethod(self, mid, a);
    if (env->ExceptionCheck()) env->ExceptionClear();
}

void CallJava(JNIEnv* env, jobject self, jmethodID mid, jint a, jint b) {
    if (mid == nullptr) return;
    env->CallVoidMethod(self, mid, a, b);
    if (env->ExceptionCheck()) env->ExceptionClear();
}

// Full or incremental per `flag`, under the monitor.
int ChooseIncremental(JNIEnv* env, bool negativeGuard) {
    FrameMonitor m(env);
    int incremental;
    if (flag == 0) {
        flag = 1;
        incremental = 0;
    } else {
        incremental = 1;
    }
    if (negativeGuard && (scinfo.width < 0 || scinfo.height < 0)) incremental = 0;
    return incremental;
}

void FinishFrame(JNIEnv* env, jobject self, RMDesktop* d, RMConnection* c, bool negativeGuard) {
    RMScreen* screen = d->screen;
    RMProtocol* proto = c->ConnGetProctocl();

    // Every field is read from a fresh fetch; the first one performs a deferred decode.
    if (screen->ScreenGetInfo().width != scinfo.width || screen->ScreenGetInfo().height != scinfo.height) {
        platVer = int(screen->ScreenGetInfo().encoding);
        scinfo.width = screen->ScreenGetInfo().width;
        scinfo.height = screen->ScreenGetInfo().height;
        CallJava(env, self, changeResolutionMid, scinfo.width, scinfo.height);
        flag = 0;
        fullupdate = 15;
    }

    ScreenInfo_t info = screen->ScreenGetInfo();
    int n = int(info.blocks.count);
    if (n > int(kMaxUpdateBlocks)) n = int(kMaxUpdateBlocks);
    for (int i = 0; i < n; i++) {
        const UpdateBlock& b = info.blocks.rects[i];
        addClipBounds(b.x, b.y, b.width, b.height);
    }
    if (fullupdate > 0) addClipBounds(-1, -1, -1, -1);

    count.fetch_add(1);

    if (screenSource.load() != 0) return;

    if (startCapture.load() == 1) {
        startCapture = 2;
        proto->recordFlags |= 1u;
        proto->captureFile = captureFile.load();
        flag = 0;
    }

    scinfo.incremental = ChooseIncremental(env, negativeGuard);
    if (fullupdate >= 1) scinfo.incremental = 0;
    fullupdate--;

    screen->ScreenUpdate(scinfo);
    screen->GeFrontGround();

    if (startCapture.load() == -1) {
        proto->recordFlags &= ~1u;
        proto->captureFile = nullptr;
        if (FILE* f = captureFile.exchange(nullptr)) std::fclose(f);
        startCapture = 0;
    }
}

bool StateWordDefers(const unsigned char* record) {
    if (record == nullptr) return false;
    return (record[3] & 1) != 0;  // low bit of the big-endian state word
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_runImage(JNIEnv* env, jobject self) {
    SessionGuard g;
    RMDesktop* d = g.desktop();
    RMConnection* c = g.connection();
    if (d == nullptr || c == nullptr) return -1;
    RMProtocol* proto = c->ConnGetProctocl();

    try {
        if (sync_flag.load() == 1) {
            sync_flag = 0;
            d->mouse->MouseSync();
        }

        // Held only while the message is read: an unload waits for it, and callbacks run
        // after it is released (a viewer may unload from one).
        std::unique_lock<std::mutex> playing(sourceLock, std::defer_lock);
        if (screenSource.load() == 1) {
            playing.lock();
            if (screenSource.load() != 1 || sourceFile.load() == nullptr) playing.unlock();  // unloaded meanwhile
        }
        if (playing.owns_lock()) {
            FILE* src = sourceFile.load();
            if (playbackStatus.load() == 2) {
                std::rewind(src);
                playbackStatus = 1;
            }
            proto->sourceFile = src;
            proto->streamSource = 1;
        } else {
            proto->streamSource = 0;
        }

        int r = proto->ProtocolHandler();
        if (playing.owns_lock()) playing.unlock();

        if (!(playbackStatus.load() == 1 && isReplayRecord.load() != 0)) {
            if (StateWordDefers(d->screen->GeFrontGround())) return r;
        }
        if (r != 0 && r != -1) return -1;
        FinishFrame(env, self, d, c, true);
        return r == -1 ? -1 : 0;
    } catch (const ErrMsg& e) {
        PrintNativeError("runImage()", e.code, e.text);
        if (e.code == -4) {
            PrintNativeError("runImage2()", e.code, e.text);
            isReplayRecord = 0;
        }
        CallJava(env, self, errorHandlerMid, e.code);
        return -1;
    }
}

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_getDecodeImage(JNIEnv* env, jobject self, jint status) {
    SessionGuard g;
    RMDesktop* d = g.desktop();
    RMConnection* c = g.connection();
    if (d == nullptr || c == nullptr) return -1;
    try {
        FinishFrame(env, self, d, c, false);
    } catch (const ErrMsg& e) {
        PrintNativeError("runImage()", e.code, e.text);
        CallJava(env, self, errorHandlerMid, e.code);
        return -1;
    }
    return status == -1 ? -1 : 0;
}

JNIEXPORT void JNICALL Java_corvane_ui_RemoteVideo_updateImage(JNIEnv* env, jobject self) {
    SessionGuard g;
    RMDesktop* d = g.desktop();
    if (d == nullptr) return;
    try {
        scinfo.incremental = ChooseIncremental(env, false);
        d->screen->ScreenUpdate(scinfo);
        d->screen->GeFrontGround();
    } catch (const ErrMsg& e) {
        PrintNativeError("updateImage()", e.code, e.text);
        CallJava(env, self, errorHandlerMid, e.code);
    }
}

JNIEXPORT void JNICALL Java_corvane_ui_RemoteVideo_refresh(JNIEnv* env, jobject) {
    FrameMonitor m(env);
    flag = 0;
}

JNIEXPORT void JNICALL Java_corvane_ui_RemoteVideo_changeScreenInfo(JNIEnv* env, jobject, jint level, jint mode) {
    {
        SessionGuard g;
        RMDesktop* d = g.desktop();
        if (d != nullptr) {
            try {
                ScreenInfo_t info = d->screen->ScreenGetInfo();
                info.level = uint32_t(level);
                info.mode = uint32_t(mode);
                d->screen->ScreenSetInfo(info);
            } catch (const ErrMsg& e) {
                PrintNativeError("changeScreenInfo()", e.code, e.text);
            }
        }
    }
    FrameMonitor m(env);
    flag = 0;
}

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_getFPS(JNIEnv*, jobject) { return count.load(); }

JNIEXPORT void JNICALL Java_corvane_ui_RemoteVideo_resetFPS(JNIEnv*, jobject) { count = 0; }

}  // extern "C"
