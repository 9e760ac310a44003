// Arbitrary payloads for the Pilot3 decoder; tiles and text cells land on and off screen.
#include "ChipDecoderFuzz.h"
#include "video/Pilot3VideoDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzChipDecoder<Pilot3VideoDecoder>(data, size, 1024, 768, 97);
}
