#pragma once
#include <cstdint>

// The bytes of an update payload that is still arriving. A decoder that starts before the
// whole payload is in (RMDecoder::DecodesWhileReceiving) asks for more before it reads past
// what has arrived, so that decoding overlaps the transfer.
class PayloadFeed {
public:
    uint32_t length = 0;  // the payload's length as its header gives it
    uint32_t have = 0;    // bytes of it in the buffer so far

    // Reads until at least min(n, length) bytes are in or the source has no more; returns
    // have. Fewer than asked means the payload ends there. Errors of the source propagate.
    virtual uint32_t More(uint32_t n) = 0;

protected:
    ~PayloadFeed() = default;
};
