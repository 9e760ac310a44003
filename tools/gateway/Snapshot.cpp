#include "Snapshot.h"

#include <turbojpeg.h>

namespace gateway {

std::string EncodeJpeg(const std::vector<uint8_t>& rgb, int w, int h, int quality) {
    if (w <= 0 || h <= 0 || rgb.size() < size_t(w) * h * 3) return {};
    tjhandle tj = tjInitCompress();
    if (tj == nullptr) return {};
    unsigned char* out = nullptr;
    unsigned long size = 0;
    std::string result;
    if (tjCompress2(tj, rgb.data(), w, w * 3, h, TJPF_RGB, &out, &size, TJSAMP_420, quality, TJFLAG_FASTDCT) == 0)
        result.assign(reinterpret_cast<char*>(out), size);
    tjFree(out);
    tjDestroy(tj);
    return result;
}

}  // namespace gateway
