// Natives of corvane.jni.TextNatives: the screen's text for the tools and the viewer. Opt-in:
// a host that never calls them sees the library as before.
#include <jni.h>

#include <cstdio>
#include <string>
#include <vector>

#include "screentext/ScreenText.h"
#include "video/TextCells.h"

namespace {

const char* SourceName(corvane::ScreenText::Source s) {
    switch (s) {
    case corvane::ScreenText::Source::kCells: return "cells";
    case corvane::ScreenText::Source::kGlyphs: return "glyphs";
    case corvane::ScreenText::Source::kOcr: return "ocr";
    default: return "none";
    }
}

// Header "SOURCE CELLW CELLH ORIGINX ORIGINY", then one "X Y W H CONFIDENCE TEXT" per line.
jobjectArray ToJava(JNIEnv* env, const corvane::ScreenText& t) {
    jclass str = env->FindClass("java/lang/String");
    if (str == nullptr) return nullptr;
    jobjectArray out = env->NewObjectArray(jsize(t.lines.size() + 1), str, nullptr);
    if (out == nullptr) return nullptr;
    char head[96];
    std::snprintf(head, sizeof head, "%s %d %d %d %d", SourceName(t.source), t.cellWidth, t.cellHeight, t.originX,
                  t.originY);
    jstring h = env->NewStringUTF(head);
    if (h == nullptr) return nullptr;
    env->SetObjectArrayElement(out, 0, h);
    env->DeleteLocalRef(h);
    for (size_t i = 0; i < t.lines.size(); i++) {
        const corvane::TextLine& l = t.lines[i];
        char pos[96];
        std::snprintf(pos, sizeof pos, "%d %d %d %d %.3f ", l.x, l.y, l.width, l.height, double(l.confidence));
        // NewStringUTF takes modified UTF-8: characters beyond the BMP would be refused, and
        // no screen text has them, so they become '?'.
        std::string s = pos;
        for (size_t k = 0; k < l.text.size();) {
            const unsigned char b = (unsigned char)l.text[k];
            const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            if (b == 0)
                s += "?";
            else if (len == 4)
                s += "?";
            else
                s.append(l.text, k, len);
            k += len;
        }
        jstring js = env->NewStringUTF(s.c_str());
        if (js == nullptr) return nullptr;
        env->SetObjectArrayElement(out, jsize(i + 1), js);
        env->DeleteLocalRef(js);
    }
    return out;
}

}  // namespace

extern "C" {

// The text screen the decoder drew last, when it is one and has the given size; else null.
JNIEXPORT jobjectArray JNICALL Java_corvane_jni_TextNatives_readCells(JNIEnv* env, jclass, jint width, jint height,
                                                                      jint rx, jint ry, jint rw, jint rh) {
    corvane::TextCells cells = corvane::CurrentTextCells();
    if (!cells.valid || cells.width != width || cells.height != height) return nullptr;
    return ToJava(env, corvane::TextFromCells(cells, corvane::TextRegion{rx, ry, rw, rh}));
}

// Recognised text of pixels (0x00RRGGBB, rows of width); engine 0 auto, 1 glyphs, 2 OCR.
JNIEXPORT jobjectArray JNICALL Java_corvane_jni_TextNatives_recognise(JNIEnv* env, jclass, jintArray pixels, jint width,
                                                                      jint height, jint rx, jint ry, jint rw, jint rh,
                                                                      jint engine) {
    if (pixels == nullptr || width <= 0 || height <= 0 || int64_t(width) * height > env->GetArrayLength(pixels)) {
        return nullptr;
    }
    jint* px = env->GetIntArrayElements(pixels, nullptr);
    if (px == nullptr) return nullptr;
    corvane::PixelView view{reinterpret_cast<const uint32_t*>(px), width, height, width};
    const corvane::TextEngine e = engine == 1   ? corvane::TextEngine::kGlyphs
                                  : engine == 2 ? corvane::TextEngine::kOcr
                                                : corvane::TextEngine::kAuto;
    corvane::ScreenText t = corvane::RecogniseText(view, corvane::TextRegion{rx, ry, rw, rh}, e);
    env->ReleaseIntArrayElements(pixels, px, JNI_ABORT);
    return ToJava(env, t);
}

JNIEXPORT jboolean JNICALL Java_corvane_jni_TextNatives_ocrAvailable(JNIEnv*, jclass) {
    return corvane::OcrAvailable() ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"
