// Arbitrary payloads for the Yarkon decoder; tiles and subrectangles land on and off screen.
#include "ChipDecoderFuzz.h"
#include "video/YarkonVideoDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzChipDecoder<YarkonVideoDecoder>(data, size, 1024, 768, 96);
}
