/*
 * Compresses a packed RGB picture to a JPEG held in memory, feeding libjpeg one row at a time.
 */
#include "Snapshot.h"

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace gateway {

// libjpeg directly: LibVNCServer carries its own functions under TurboJPEG's names, which
// would stand in for libturbojpeg's in this program.
std::string EncodeJpeg(const std::vector<uint8_t>& rgb, int w, int h, int quality) {
    // Rows have no padding, so 320x180 needs 172800 bytes; a shorter buffer would be read past its
    // end.
    if (w <= 0 || h <= 0 || rgb.size() < size_t(w) * h * 3) return {};
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the output and may replace it as it grows, so out is only final after
    // jpeg_finish_compress and is released with free.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&rgb[size_t(c.next_scanline) * w * 3]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string result(reinterpret_cast<char*>(out), size);
    std::free(out);
    return result;
}

}  // namespace gateway
