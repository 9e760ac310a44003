// Arbitrary payloads for the tests' own decoder, as the library's decoders are fuzzed.
#include "ChipDecoderFuzz.h"
#include "TestTilesDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzChipDecoder<TestTilesDecoder>(data, size, 512, 512, TestTilesDecoder::kEncoding);
}
