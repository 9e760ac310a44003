#pragma once
#include <cstddef>

// Images in X shared memory, which the X server reads itself: a paint is one request to the
// server. The display connection is this module's own (one per process), and errors on it
// are counted here, never passed to the process-wide Xlib error handler (which AWT owns).
// Callers serialise every call except Published().
namespace shmimages {

// Where the images are: count images of bytes each, one after the other. Published once the
// segment is attached and never changed after.
struct Images {
    char* base;
    size_t bytes;
    int count;
};

// Whether the connection is open.
bool IsOpen();

// Opens the connection once; false (keeping none) when the display's pixels are not the
// converted frame's words, 0x00RRGGBB low byte first, or it has no shared memory.
bool Open();

// The visual ID the images are drawn with (the display's default); 0 before Open.
unsigned long VisualId();

// Makes and attaches the segment of `count` images of `bytesEach` bytes and publishes it.
bool MakeImages(size_t bytesEach, int count);

// The published images, or null; any thread.
const Images* Published();

// Puts rectangles (count x (x, y, w, h), already checked to lie within width x rows) of image
// `index`, as width x rows pixels, on the content window under the top-level window `top`,
// (originX, originY) being where its pixel 0,0 falls on the screen. Returns once the server
// has drawn them: 0, or -1 no image of that size, -2 no window, -3 an X error.
int Put(unsigned long top, int index, int width, int rows, int originX, int originY, const int* rects, int count);

}  // namespace shmimages
