// The tools' layout typing (corvane.jni.ToolNatives.mapText) over src/xkb/KeyLayout.
#include <jni.h>

#include <string>
#include <vector>

#include "xkb/KeyLayout.h"

namespace {

std::string Str(JNIEnv* env, jstring s) {
    if (s == nullptr) return "";
    const char* c = env->GetStringUTFChars(s, nullptr);
    std::string r = c ? c : "";
    if (c) env->ReleaseStringUTFChars(s, c);
    return r;
}

}  // namespace

extern "C" {

JNIEXPORT jintArray JNICALL Java_corvane_jni_ToolNatives_mapText(JNIEnv* env, jclass, jstring layout, jstring variant,
                                                                 jintArray codePoints) {
    std::string lay = Str(env, layout), var = Str(env, variant);
    jsize n = codePoints ? env->GetArrayLength(codePoints) : 0;
    std::vector<jint> in(static_cast<size_t>(n)), out;
    if (n > 0) env->GetIntArrayRegion(codePoints, 0, n, in.data());
    if (!keylayout::MapText(lay, var, in, out)) {
        jclass c = env->FindClass("java/lang/IllegalArgumentException");
        if (c) env->ThrowNew(c, ("the X keyboard database has no layout '" + lay + "'").c_str());
        return nullptr;
    }
    jintArray r = env->NewIntArray(n);
    if (r) env->SetIntArrayRegion(r, 0, n, out.data());
    return r;
}

}  // extern "C"
