// Arbitrary payloads for the Hermon decoder; screens up to 1600 wide, so tiles land on and
// off screen and the 1280-pixel stride rule is reached.
#include "ChipDecoderFuzz.h"
#include "video/HermonVideoDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzChipDecoder<HermonVideoDecoder>(data, size, 1600, 1024, 89);
}
