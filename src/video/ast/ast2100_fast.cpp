#include "ast2100.h"

// Fast path not built yet: the plain decoder serves.
bool ast2100::FastPathSupported() { return false; }
int ast2100::DecodeFast(UpdateBlocks_t& blocks) { return DecodeReference(blocks); }
