#pragma once
#include <cstddef>
#include <cstdint>

#include "DecoderRecords.h"
#include "PayloadFeed.h"

// Base of the video decoders and the factory of the process-wide decoder.
//
// Before each Decode the screen sets decodeInfo, payloadLength (bytes of the payload
// buffer that hold this update) and frameCapacity (bytes of the frame buffer). A decoder
// never reads the payload past payloadLength nor writes the frame past frameCapacity.
// When the screen sets feed for a Decode (only for a decoder whose DecodesWhileReceiving
// says so), payloadLength is the declared length but only feed->have bytes are in: the
// decoder calls feed->More before it reads further, and a payload that ends short is what
// arrived.
class RMDecoder {
public:
    Decodeinfo decodeInfo;
    uint32_t pendingDecode;
    uint32_t payloadLength = 0;
    size_t frameCapacity = 0;
    PayloadFeed* feed = nullptr;

    static RMDecoder* DecoderHandle;
    // A screen's decoder of its own (an offline decode's), never in DecoderHandle: its
    // destruction leaves the handle alone, which another thread's live session may be using.
    bool privateDecoder = false;

    explicit RMDecoder(Decodeinfo info);
    virtual ~RMDecoder();

    virtual bool Decode(UpdateBlocks_t& blocks);
    virtual bool MixedCursor(CursorInfo cursor);
    virtual unsigned char* GetDecodedFrame();

    // Moves the decoder to another frame buffer of the same capacity and layout; false when
    // this decoder cannot be moved (it keeps the buffer it was built with).
    virtual bool SetFrame(unsigned char* frame);
    // Whether every block the next Decode writes is in its list (never a whole-frame entry).
    virtual bool ListsEveryBlock() const;
    // Whether the next Decode can start before the whole payload is in (see feed).
    virtual bool DecodesWhileReceiving() const;
    // Opt-in: the next Decodes write whole pixels as the display's 0x00RRGGBB words
    // (byte 3 zero) instead of the encoding's layout. False when this decoder cannot; it
    // then writes its own layout.
    virtual bool SetDisplayWords(bool on);

    // Returns the existing decoder whatever the encoding, else creates the one for
    // info.encoding; null (nothing created) for an unknown encoding.
    static RMDecoder* GetDecoder(Decodeinfo info, unsigned char* stream, unsigned char* frame);

private:
    RMDecoder(const RMDecoder&) = delete;
    RMDecoder& operator=(const RMDecoder&) = delete;
};

// Size of the screen's payload buffer.
constexpr uint32_t kPayloadBufferSize = 6291456;
