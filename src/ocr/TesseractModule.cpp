// The Tesseract engine, loaded at run time by screentext/TextOcr.cpp as libcorvaneocr.so:
// loading it late lets the loader cap OpenMP's threads first, which OpenMP reads only when it loads.
#include "TextOcr.h"

#include <algorithm>
#include <memory>

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

namespace corvane {
namespace {

// One engine per thread, made on first use (loading the English model takes a while).
tesseract::TessBaseAPI* Engine() {
    thread_local std::unique_ptr<tesseract::TessBaseAPI> api;
    thread_local bool failed = false;
    if (api || failed) return api.get();
    auto a = std::make_unique<tesseract::TessBaseAPI>();
    if (a->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) {
        failed = true;
        return nullptr;
    }
    a->SetVariable("debug_file", "/dev/null");
    // Automatic layout finds no text block on many console screens (small text on dark or
    // graded backgrounds); one block of lines reads them.
    a->SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
    api = std::move(a);
    return api.get();
}

}  // namespace

}  // namespace corvane

extern "C" bool CorvaneOcrAvailable() { return corvane::Engine() != nullptr; }

// Found by name with dlsym and called from C++ built alike: the C++ return type never
// crosses into C, although clang warns that it could.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
extern "C" std::vector<corvane::TextLine> CorvaneOcrLines(const uint8_t* gray, int width, int height, int dx, int dy) {
    using namespace corvane;
    std::vector<TextLine> out;
    tesseract::TessBaseAPI* api = Engine();
    if (api == nullptr || width < 8 || height < 8) return out;
    // Console fonts are small for the model (5 to 8 pixel capitals): read at twice the size.
    const int s = 2;
    std::vector<uint8_t> big(size_t(width) * s * height * s);
    for (int y = 0; y < height * s; y++) {
        const uint8_t* src = gray + size_t(y / s) * width;
        uint8_t* dst = &big[size_t(y) * width * s];
        for (int x = 0; x < width * s; x++) dst[x] = src[x / s];
    }
    api->SetImage(big.data(), width * s, height * s, 1, width * s);
    api->SetSourceResolution(96);
    // A busy picture (a desktop, a photo) can keep the engine for many seconds; what it has
    // read by the deadline is what it returns.
    tesseract::ETEXT_DESC monitor;
    monitor.set_deadline_msecs(kOcrBudgetMs);
    api->Recognize(&monitor);
    std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
    if (it) {
        do {
            std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            if (!text) continue;
            TextLine l;
            l.text = text.get();
            while (!l.text.empty() && (l.text.back() == '\n' || l.text.back() == ' ')) l.text.pop_back();
            if (l.text.empty()) continue;
            int x0, y0, x1, y1;
            it->BoundingBox(tesseract::RIL_TEXTLINE, &x0, &y0, &x1, &y1);
            l.x = x0 / s + dx, l.y = y0 / s + dy, l.width = (x1 - x0) / s, l.height = (y1 - y0) / s;
            l.confidence = std::clamp(it->Confidence(tesseract::RIL_TEXTLINE) / 100.0f, 0.0f, 1.0f);
            out.push_back(std::move(l));
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    api->Clear();
    // Screen order: top to bottom, then left to right for lines that share a band.
    std::stable_sort(out.begin(), out.end(), [](const TextLine& a, const TextLine& b) {
        if (a.y + a.height / 2 < b.y || b.y + b.height / 2 < a.y) return a.y < b.y;
        return a.x < b.x;
    });
    return out;
}
