#include <cstring>
#include <vector>

#include "Session.h"
#include "protocol/ConnRecords.h"
#include "protocol/RMConnection.h"

namespace {

jfieldID Field(JNIEnv* env, jclass cls, const char* name, const char* sig) {
    if (cls == nullptr) return nullptr;
    return env->GetFieldID(cls, name, sig);  // a miss leaves NoSuchFieldError pending for Java
}

// Copies a Java string's UTF-8 bytes into a fixed field; false when absent or, if
// needTerminator, when it does not fit with its zero byte.
bool CopyString(JNIEnv* env, jobject obj, jfieldID fid, char* out, size_t size, bool needTerminator) {
    std::memset(out, 0, size);
    jstring s = static_cast<jstring>(env->GetObjectField(obj, fid));
    if (s == nullptr) return false;
    // Copied through our own buffer, which is wiped: the text may be a password.
    jsize bytes = env->GetStringUTFLength(s);
    jsize chars = env->GetStringLength(s);
    std::vector<char> tmp(size_t(bytes) + 1, '\0');
    env->GetStringUTFRegion(s, 0, chars, tmp.data());
    env->DeleteLocalRef(s);
    bool ok = !env->ExceptionCheck() && !(needTerminator && size_t(bytes) >= size);
    if (ok) std::memcpy(out, tmp.data(), size_t(bytes) < size ? size_t(bytes) : size);
    explicit_bzero(tmp.data(), tmp.size());
    return ok;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_corvane_jni_RMConnection_init(JNIEnv* env, jobject, jclass connInfo, jclass userInfo) {
    connInfoIpFid = Field(env, connInfo, "ip", "Ljava/lang/String;");
    if (connInfoIpFid == nullptr) return 0;
    connInfoPortFid = Field(env, connInfo, "port", "I");
    if (connInfoPortFid == nullptr) return 0;
    userInfoUserNameFid = Field(env, userInfo, "userName", "Ljava/lang/String;");
    if (userInfoUserNameFid == nullptr) return 0;
    userInfoPasswordFid = Field(env, userInfo, "passwd", "Ljava/lang/String;");
    if (userInfoPasswordFid == nullptr) return 0;
    return 1;
}

JNIEXPORT jint JNICALL Java_corvane_jni_RMConnection_keepActive(JNIEnv* env, jobject, jobject info) {
    if (info == nullptr || connInfoIpFid == nullptr || connInfoPortFid == nullptr) return 0;
    RMConnInfo_t ci;
    std::memset(&ci, 0, sizeof ci);
    // A host text that does not fit is refused before anything touches the network.
    if (!CopyString(env, info, connInfoIpFid, ci.ip, sizeof ci.ip, true)) return 0;
    ci.port = env->GetIntField(info, connInfoPortFid);

    // The previous connection stays alive: an earlier desktop may still use its protocol.
    return TheSession().Connect(ci.ip, ci.port, false) == corvane::LoginStatus::kOk ? 1 : 0;
}

JNIEXPORT jint JNICALL Java_corvane_jni_RMConnection_checkValidUser(JNIEnv* env, jobject, jobject user) {
    if (user == nullptr || userInfoUserNameFid == nullptr || userInfoPasswordFid == nullptr) return 0;
    corvane::ConsoleSession& session = TheSession();
    corvane::ConsoleSession::Pin g(session);
    RMConnection* c = g.connection();
    if (c == nullptr || c->ConnGetProctocl() == nullptr || c->ConnGetProctocl()->stream == nullptr) return 0;

    Userinfo_t ui;
    std::memset(&ui, 0, sizeof ui);
    bool ok = CopyString(env, user, userInfoUserNameFid, ui.userName, sizeof ui.userName, false) &&
              CopyString(env, user, userInfoPasswordFid, ui.passwd, sizeof ui.passwd, false);
    if (ok)
        ok = session.Login(ui.userName, strnlen(ui.userName, sizeof ui.userName), ui.passwd,
                           strnlen(ui.passwd, sizeof ui.passwd)) == corvane::LoginStatus::kOk;
    explicit_bzero(&ui, sizeof ui);
    return ok ? 1 : 0;
}

}  // extern "C"
