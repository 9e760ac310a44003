/*
 * Sends LibVNCServer clients their updates so that clients with equal settings share one encoding.
 * send takes the modified part of the requested region off the client, looks in the client's group
 * for an entry with the same rectangles, and either waits for that entry's bytes or encodes them
 * with a borrowed encoder state. Tight output then passes through RestartTightStreams, so that it
 * does not depend on what a client decoded before. mu_ guards the groups and their entries but is
 * not held while encoding. Requests that come in between the start of send and finished are held
 * in the client's Link.
 */
#include "SharedEncoder.h"

extern "C" {
#include <rfb/rfbregion.h>
}

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <tuple>

// Exported by LibVNCServer, not in its public header.
extern "C" {
void rfbFreeTightData(rfbClientPtr cl);
rfbBool rfbSendSupportedMessages(rfbClientPtr cl);
rfbBool rfbSendSupportedEncodings(rfbClientPtr cl);
rfbBool rfbSendServerIdentity(rfbClientPtr cl);
}

namespace gateway {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kKeep = 8;            // encoded updates kept per group
constexpr int kMaxRegionRects = 4096;  // more: their bounding box
constexpr auto kGroupIdle = std::chrono::seconds(10);
constexpr auto kMemberIdle = std::chrono::seconds(1);  // a client without an update this long has left its group
constexpr size_t kShrinkBytes = size_t(1) << 20;       // a memory file beyond this is emptied after use

// Network byte order, high byte first: the bytes 0x01 0x40 give 320.
int Be16(const unsigned char* p) { return p[0] << 8 | p[1]; }
uint32_t Be32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Tight's compact length (1 to 3 bytes); false past the end.
bool CompactLength(const std::string& b, size_t& p, size_t& len) {
    // Seven bits a byte, lowest first, with the top bit saying that another byte follows; the
    // third byte has no such flag and gives all eight. 0xAC 0x02 is 0x2C + (2 << 7) = 300. p is
    // left behind the length.
    len = 0;
    for (int i = 0; i < 3; i++) {
        if (p >= b.size()) return false;
        unsigned v = static_cast<unsigned char>(b[p++]);
        len |= size_t(i < 2 ? v & 0x7F : v) << (7 * i);
        if (i == 2 || !(v & 0x80)) break;
    }
    return true;
}

// Flattens the region into four ints a rectangle, so that it outlives the sraRegion and two
// regions can be compared with ==.
std::vector<int> RectsOf(sraRegion* r) {
    std::vector<int> out;
    sraRectangleIterator* it = sraRgnGetIterator(r);
    sraRect rect;
    while (sraRgnIteratorNext(it, &rect)) out.insert(out.end(), {rect.x1, rect.y1, rect.x2, rect.y2});
    sraRgnReleaseIterator(it);
    return out;
}

}  // namespace

// Compares field by field, because rfbPixelFormat also has padding bytes that must not split a
// group. A new setting that changes the encoded bytes has to join this tuple, or clients with
// different settings would share an entry.
bool SharedEncoder::Key::operator<(const Key& o) const {
    auto t = [](const Key& k) {
        const rfbPixelFormat& f = k.format;
        return std::make_tuple(k.encoding, f.bitsPerPixel, f.depth, f.bigEndian, f.trueColour, f.redMax, f.greenMax,
                               f.blueMax, f.redShift, f.greenShift, f.blueShift, k.quality, k.turboQuality, k.subsamp,
                               k.compress, k.lastRect);
    };
    return t(*this) < t(o);
}

SharedEncoder::SharedEncoder(rfbScreenInfoPtr screen) : screen_(screen) {}

// Frees only the idle encoder states. One lent to a running send is in no list, so all sends must
// have ended by now.
SharedEncoder::~SharedEncoder() {
    for (auto& g : groups_)
        for (rfbClientPtr v : g.second.idle) freeEncoder(v);
}

namespace {

// The reverse of CompactLength: 300 is written as 0xAC 0x02, and from 0x4000 on a third byte
// follows. Three bytes hold 22 bits, so n may be at most 4194303.
void PutCompactLength(std::string& out, size_t n) {
    out += char(n < 0x80 ? n : (n & 0x7F) | 0x80);
    if (n >= 0x80) out += char(n < 0x4000 ? n >> 7 : ((n >> 7) & 0x7F) | 0x80);
    if (n >= 0x4000) out += char(n >> 14);
}

}  // namespace

// An encoder state's zlib streams read back (they go on from update to update), and a
// fresh stream for each rectangle.
struct SharedEncoder::Restreamer {
    // Zeroed, so that zlib uses its own allocator. The flags beside the streams record which were
    // initialised, as the destructor may end only those.
    z_stream in[4] = {};
    bool inUsed[4] = {};
    z_stream out = {};
    bool outUsed = false;
    // Members rather than locals, so that their memory is used again for the next rectangle.
    std::string raw, packed;
    ~Restreamer() {
        for (int i = 0; i < 4; i++)
            if (inUsed[i]) inflateEnd(&in[i]);
        if (outUsed) deflateEnd(&out);
    }
    // The rectangle's data in stream s of the encoder, as a zlib stream of its own.
    bool restream(int s, const unsigned char* data, size_t len, size_t rawLen) {
        // The inflater is opened once and then kept, because later rectangles refer back to data
        // of earlier ones. Every rectangle of stream s must therefore pass through here, in the
        // order it was written.
        if (!inUsed[s]) {
            if (inflateInit(&in[s]) != Z_OK) return false;
            inUsed[s] = true;
        }
        raw.resize(rawLen);
        in[s].next_in = const_cast<unsigned char*>(data);
        in[s].avail_in = unsigned(len);
        in[s].next_out = reinterpret_cast<unsigned char*>(&raw[0]);
        in[s].avail_out = unsigned(rawLen);
        int r = inflate(&in[s], Z_SYNC_FLUSH);
        // The output space is exactly rawLen, so space left over means the data was shorter than
        // the rectangle needs.
        if ((r != Z_OK && r != Z_STREAM_END) || in[s].avail_out != 0) return false;
        if (!outUsed) {
            if (deflateInit2(&out, 1, Z_DEFLATED, MAX_WBITS, 6, Z_DEFAULT_STRATEGY) != Z_OK) return false;
            // From now on the reset in the other branch is enough: it forgets the earlier data but
            // keeps the memory, and the next output starts with a new zlib header.
            outUsed = true;
        } else if (deflateReset(&out) != Z_OK) {
            return false;
        }
        // The 16 bytes on top of the bound leave room for what the sync flush adds at the end.
        packed.resize(deflateBound(&out, uLong(rawLen)) + 16);
        out.next_in = reinterpret_cast<unsigned char*>(&raw[0]);
        out.avail_in = unsigned(rawLen);
        out.next_out = reinterpret_cast<unsigned char*>(&packed[0]);
        out.avail_out = unsigned(packed.size());
        // A sync flush brings out all the data up to a byte boundary without ending the stream, so
        // the client can decode the whole rectangle at once.
        if (deflate(&out, Z_SYNC_FLUSH) != Z_OK || out.avail_in != 0) return false;
        packed.resize(packed.size() - out.avail_out);
        return true;
    }
};

// Walks the rectangles one by one: those with zlib data are rebuilt through z, the others are
// copied as they are. The walk has to know the length of every kind, since nothing in the bytes
// marks where the next rectangle starts.
bool SharedEncoder::RestartTightStreams(Restreamer& z, const std::string& b, std::string& o, int pixelBytes,
                                        int& rects) {
    o.clear();
    o.reserve(b.size() + 64);
    size_t p = 0;
    rects = 0;
    while (p < b.size()) {
        // 12 bytes of rectangle header and the control byte.
        if (b.size() - p < 13) return false;
        auto* h = reinterpret_cast<const unsigned char*>(b.data() + p);
        size_t w = size_t(Be16(h + 4)), hgt = size_t(Be16(h + 6));
        // The length of another encoding is not known here, so the walk cannot go on past it.
        if (int32_t(Be32(h + 8)) != rfbEncodingTight) return false;
        size_t start = p;
        p += 12;
        rects++;
        unsigned ctl = static_cast<unsigned char>(b[p++]);
        unsigned type = ctl >> 4;
        size_t len = 0;
        if (type == rfbTightFill) {
            p += size_t(pixelBytes);
        } else if (type == rfbTightJpeg) {
            if (!CompactLength(b, p, len)) return false;
            p += len;
        } else if (type & 0x08) {
            return false;  // PNG and other subencodings are not written for Tight
        } else {
            // The low two bits of the type pick one of the four zlib streams; the explicit filter
            // bit says that a filter byte comes next.
            unsigned stream = type & 3;
            unsigned filter = rfbTightFilterCopy;
            if (type & rfbTightExplicitFilter) {
                if (p >= b.size()) return false;
                filter = static_cast<unsigned char>(b[p++]);
            }
            size_t raw;
            if (filter == rfbTightFilterCopy || filter == rfbTightFilterGradient) {
                raw = w * hgt * size_t(pixelBytes);
            } else if (filter == rfbTightFilterPalette) {
                if (p >= b.size()) return false;
                size_t colours = size_t(static_cast<unsigned char>(b[p++])) + 1;
                p += colours * size_t(pixelBytes);
                // Two colours take one bit a pixel with each row filled up to a byte, more colours
                // one byte a pixel. A rectangle of 10 x 4 with two colours has (10 + 7) / 8 * 4 =
                // 8 bytes, with 16 colours 40.
                raw = colours == 2 ? (w + 7) / 8 * hgt : w * hgt;
            } else {
                return false;
            }
            // Tight sends data of fewer than 12 bytes without zlib and without a length. The 8
            // bytes of the two-colour example go that way, the 40 of the other through zlib.
            if (raw >= 12) {
                // Each zlib rectangle starts its stream anew (a reset, then a fresh zlib stream):
                // a client whose inflater mishandles a stream that goes on after a reset
                // decodes it too.
                size_t head = p;
                // head is where the length starts, behind any filter and palette bytes. It is
                // checked first because the palette size was added to p without a look at the end
                // of b.
                if (head > b.size() || !CompactLength(b, p, len) || p + len > b.size()) return false;
                if (!z.restream(int(stream), reinterpret_cast<const unsigned char*>(b.data() + p), len, raw))
                    return false;
                o.append(b, start, 12);
                // Sets the reset bit of the rectangle's own stream and leaves the other three
                // alone: type 6 uses stream 2, so 0x60 becomes 0x64.
                o += char(ctl | (1u << stream));
                // The filter and palette bytes, unchanged. With no filter byte head is start + 13
                // and nothing is added.
                o.append(b, start + 13, head - (start + 13));
                PutCompactLength(o, z.packed.size());
                o += z.packed;
                p += len;
                continue;
            }
            p += raw;  // sent as it is, without zlib
        }
        // Fill, JPEG and short data moved p on without a check, so a cut-off rectangle is caught
        // here, before it is copied.
        if (p > b.size()) return false;
        o.append(b, start, p - start);
    }
    return true;
}

// Fills in by hand a zeroed client record with the settings of k. Returns null on failure with
// everything released again.
rfbClientPtr SharedEncoder::makeEncoder(const Key& k) {
    auto* v = static_cast<rfbClientPtr>(std::calloc(1, sizeof(rfbClientRec)));
    if (v == nullptr) return nullptr;
    v->sock = memfd_create("corvane-encoder", MFD_CLOEXEC);
    if (v->sock < 0) {
        // A plain free, because freeEncoder would also destroy mutexes that are not set up yet.
        std::free(v);
        return nullptr;
    }
    // Static storage, as every encoder points to it and freeEncoder does not free host.
    static char name[] = "shared encoder";
    v->host = name;
    v->screen = screen_;
    v->scaledScreen = screen_;
    // The zero from calloc would be a real descriptor; -1 means there is no pipe.
    v->pipe_notify_client_thread[0] = v->pipe_notify_client_thread[1] = -1;
    INIT_MUTEX(v->outputMutex);
    INIT_MUTEX(v->updateMutex);
    INIT_MUTEX(v->sendMutex);
    INIT_COND(v->updateCond);
    // encode takes any other state afterwards as a failure.
    v->state = rfbClientRec::RFB_NORMAL;
    // Must be set before rfbSetTranslateFunction, which chooses the pixel conversion by it.
    v->format = k.format;
    v->preferredEncoding = k.encoding;
    v->tightQualityLevel = k.quality;
    v->turboQualityLevel = k.turboQuality;
    v->turboSubsampLevel = k.subsamp;
    v->tightCompressLevel = k.compress;
    v->enableLastRectEncoding = k.lastRect ? TRUE : FALSE;
    v->readyForSetColourMapEntries = TRUE;
    v->clientData = new (std::nothrow) Restreamer();
    if (v->clientData == nullptr || !rfbSetTranslateFunction(v)) {
        freeEncoder(v);
        return nullptr;
    }
    return v;
}

// Also takes a record that makeEncoder could not finish: a null clientData is fine for delete, and
// zsActive tells which deflaters exist. The mutexes and the condition must have been set up.
void SharedEncoder::freeEncoder(rfbClientPtr v) {
    delete static_cast<Restreamer*>(v->clientData);
    for (int i = 0; i < 4; i++)
        if (v->zsActive[i]) deflateEnd(&v->zsStruct[i]);
    rfbFreeTightData(v);
    std::free(v->beforeEncBuf);
    std::free(v->afterEncBuf);
    std::free(v->translateLookupTable);
    rfbResetStats(v);
    if (v->sock >= 0) ::close(v->sock);
    TINI_MUTEX(v->outputMutex);
    TINI_MUTEX(v->updateMutex);
    TINI_MUTEX(v->sendMutex);
    TINI_COND(v->updateCond);
    std::free(v);
}

// The rectangles of one update as the encoder state v writes them.
bool SharedEncoder::encode(rfbClientPtr v, const Key& k, const std::vector<int>& region, std::string& out, int& rects) {
    // Each update overwrites the file from its start, so the position after the last write is the
    // update's length. Older bytes behind it are not read.
    if (::lseek(v->sock, 0, SEEK_SET) != 0) return false;
    // The buffer starts empty, without a message header: send writes one for each client, since
    // the number of rectangles differs with the cursor and other extras.
    v->ublen = 0;
    bool ok = true;
    for (size_t i = 0; ok && i + 3 < region.size(); i += 4) {
        int x = region[i], y = region[i + 1], w = region[i + 2] - x, h = region[i + 3] - y;
        switch (k.encoding) {
        case rfbEncodingTight: ok = rfbSendRectEncodingTight(v, x, y, w, h); break;
        case rfbEncodingHextile: ok = rfbSendRectEncodingHextile(v, x, y, w, h); break;
        default: ok = rfbSendRectEncodingRaw(v, x, y, w, h); break;
        }
    }
    // The encoders write out only when their buffer is full, so the rest still has to go to the
    // file.
    if (ok && v->ublen > 0) ok = rfbSendUpdateBuf(v);
    if (!ok || v->state != rfbClientRec::RFB_NORMAL) return false;
    off_t n = ::lseek(v->sock, 0, SEEK_CUR);
    if (n < 0) return false;
    out.resize(size_t(n));
    if (n > 0 && ::pread(v->sock, &out[0], size_t(n), 0) != n) return false;
    // Gives back the memory of a large update, so that an idle encoder does not hold on to it. The
    // next update starts at offset 0 in any case.
    if (size_t(n) > kShrinkBytes && ::ftruncate(v->sock, 0) != 0) return false;
    if (k.encoding != rfbEncodingTight) {
        // Raw and Hextile write one rectangle for each one asked for. Tight may split them, so
        // there RestartTightStreams counts.
        rects = int(region.size() / 4);
        return true;
    }
    // Tight leaves out the unused byte of true colour pixels at 32 bits; otherwise the size
    // follows the format, such as 2 bytes at 16 bits.
    int pixelBytes = v->tightUsePixelFormat24 ? 3 : v->format.bitsPerPixel / 8;
    std::string restarted;
    if (!RestartTightStreams(*static_cast<Restreamer*>(v->clientData), out, restarted, pixelBytes, rects)) return false;
    out.swap(restarted);
    return true;
}

// Needs mu_ held. A group goes with its encoders once it has been unused for longer than
// kGroupIdle, but not while one of its entries is still being encoded.
void SharedEncoder::sweepLocked(Clock::time_point now) {
    for (auto it = groups_.begin(); it != groups_.end();) {
        bool busy = false;
        for (auto& e : it->second.entries) busy = busy || !e->done;
        if (!busy && now - it->second.used > kGroupIdle) {
            for (rfbClientPtr v : it->second.idle) freeEncoder(v);
            it = groups_.erase(it);
        } else {
            ++it;
        }
    }
}

namespace {

// What LibVNCServer does with an update request.
void Apply(rfbClientPtr cl, const std::vector<rfbFramebufferUpdateRequestMsg>& ms) {
    LOCK(cl->updateMutex);
    for (const auto& m : ms) {
        sraRegion* r = sraRgnCreateRect(m.x, m.y, m.x + m.w, m.y + m.h);
        sraRgnOr(cl->requestedRegion, r);
        // A request that is not incremental wants the area whether it changed or not, so it also
        // counts as modified.
        if (!m.incremental) sraRgnOr(cl->modifiedRegion, r);
        sraRgnDestroy(r);
    }
    // Wakes the client's output thread, which waits for a region to send.
    TSIGNAL(cl->updateCond);
    UNLOCK(cl->updateMutex);
}

}  // namespace

void SharedEncoder::request(rfbClientPtr cl, Link& link, rfbFramebufferUpdateRequestMsg* m) {
    // Apply takes updateMutex while link.mu is held. Nothing may take the two the other way round;
    // send lets go of link.mu before it locks updateMutex.
    std::lock_guard<std::mutex> g(link.mu);
    if (link.sending)
        link.held.push_back(*m);
    else
        Apply(cl, {*m});
    m->w = m->h = 0;  // LibVNCServer adds an empty rectangle (its other bookkeeping stays)
}

void SharedEncoder::finished(rfbClientPtr cl, Link& link) {
    std::lock_guard<std::mutex> g(link.mu);
    // Cleared under the same lock under which request looks at it, so a request is either in held
    // by now or applied directly after this, and none is lost.
    link.sending = false;
    if (!link.held.empty()) Apply(cl, link.held);
    link.held.clear();
}

// Before LibVNCServer encodes Tight for a client that decoded ours: an update of one pixel
// (its own colour) whose control byte resets all four streams, and LibVNCServer's own
// streams for the client started anew to match.
static bool ResetTightStreams(rfbClientPtr cl) {
    rfbScreenInfoPtr s = cl->screen;
    char px[4] = {};
    // The pixel is the frame buffer's first one in the client's format, and the update covers just
    // 0,0, so the picture stays as it is.
    cl->translateFn(cl->translateLookupTable, &s->serverFormat, &cl->format, s->frameBuffer, px, s->paddedWidthInBytes,
                    1, 1);
    unsigned char msg[4 + 12 + 1 + 4] = {
        rfbFramebufferUpdate, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, rfbEncodingTight, rfbTightFill << 4 | 0x0F};
    // Filled so far: 4 bytes of message header, 12 of rectangle header and the control byte. The
    // pixel follows.
    size_t n = 17;
    const rfbPixelFormat& f = cl->format;
    // Tight sends such pixels as three bytes, red, green, blue; other formats go out as they are.
    if (f.depth == 24 && f.redMax == 0xFF && f.greenMax == 0xFF && f.blueMax == 0xFF && f.bitsPerPixel == 32) {
        auto* b = reinterpret_cast<unsigned char*>(px);
        // Put together in the client's byte order, so the shifts hold on any host. Little-endian
        // bytes 30 20 10 00 (hex) give 0x00102030, and with a red shift of 16 the red byte is
        // 0x10.
        uint32_t v = f.bigEndian ? uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]
                                 : uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
        msg[n++] = uint8_t(v >> f.redShift);
        msg[n++] = uint8_t(v >> f.greenShift);
        msg[n++] = uint8_t(v >> f.blueShift);
    } else {
        std::memcpy(msg + n, px, size_t(f.bitsPerPixel / 8));
        n += size_t(f.bitsPerPixel / 8);
    }
    if (rfbWriteExact(cl, reinterpret_cast<char*>(msg), int(n)) <= 0) {
        rfbCloseClient(cl);
        return false;
    }
    // With the streams marked inactive, LibVNCServer opens new ones at its next Tight rectangle,
    // in step with the client's reset inflaters.
    for (int i = 0; i < 4; i++)
        if (cl->zsActive[i]) {
            deflateEnd(&cl->zsStruct[i]);
            cl->zsActive[i] = FALSE;
        }
    return true;
}

SharedEncoder::Served SharedEncoder::send(rfbClientPtr cl, Link& link, bool softwareCursor) {
    // -1 means that the client has not chosen an encoding; Raw needs no choice.
    int enc = cl->preferredEncoding == -1 ? rfbEncodingRaw : cl->preferredEncoding;
    // A new size goes alone and without pixels; a scaled client, one that needs the cursor
    // drawn in and other encodings are LibVNCServer's.
    {
        // Set before the region is taken and on every way through, also for Nothing and No. Only
        // finished clears it, so it must follow each call.
        std::lock_guard<std::mutex> g(link.mu);
        link.sending = true;
    }
    if (cl->useNewFBSize && cl->newFBSizePending) return Served::Nothing;
    bool mine = (enc == rfbEncodingRaw || enc == rfbEncodingHextile || enc == rfbEncodingTight) &&
                cl->screen == cl->scaledScreen && screen_->progressiveSliceHeight <= 0 &&
                !(softwareCursor && !cl->enableCursorShapeUpdates);
    // Zeroed, so that the Tight settings stay 0 for Raw and Hextile, and clients that differ only
    // in those share a group.
    Key k{};
    k.format = cl->format;
    k.encoding = enc;
    if (enc == rfbEncodingTight) {
        k.quality = cl->tightQualityLevel;
        k.turboQuality = cl->turboQualityLevel;
        k.subsamp = cl->turboSubsampLevel;
        k.compress = cl->tightCompressLevel;
        k.lastRect = cl->enableLastRectEncoding ? 1 : 0;
    }
    // A client alone in its group gets LibVNCServer's own update, which goes out while it
    // is being encoded (one viewer keeps its frame rate); sharing starts with a second.
    if (mine) {
        std::lock_guard<std::mutex> g(mu_);
        auto now = Clock::now();
        Group& grp = groups_[k];
        grp.used = now;
        grp.members[cl] = now;
        bool alone = true;
        // Drops the members that have been quiet too long and looks for another one. If client A
        // last came at 0.0 s, client B still shares at 0.9 s and is alone at 1.2 s. The pointers
        // of members are only compared, so one may outlast its client.
        for (auto it = grp.members.begin(); it != grp.members.end();) {
            if (now - it->second > kMemberIdle) {
                it = grp.members.erase(it);
                continue;
            }
            alone = alone && it->first == cl;
            ++it;
        }
        mine = !alone;
    }
    if (!mine) {
        // The client's inflaters have followed our bytes, while LibVNCServer's deflaters know
        // nothing of them. Both start anew, once for each change back.
        if (link.streamsOurs && enc == rfbEncodingTight) {
            link.streamsOurs = false;
            if (!ResetTightStreams(cl)) return Served::Encoded;
        }
        return Served::No;
    }

    // What LibVNCServer's update would take: the modified part of the requested region.
    LOCK(cl->updateMutex);
    sraRegion* r = sraRgnCreateRgn(cl->modifiedRegion);
    sraRgnAnd(r, cl->requestedRegion);
    // A request may reach beyond the screen; the encoder must not read outside the frame buffer.
    sraRegion* whole = sraRgnCreateRect(0, 0, screen_->width, screen_->height);
    sraRgnAnd(r, whole);
    sraRgnDestroy(whole);
    bool shape = cl->enableCursorShapeUpdates && cl->cursorWasChanged && cl->readyForSetColourMapEntries;
    bool pos = cl->enableCursorPosUpdates && cl->cursorWasMoved;
    bool messages = cl->enableSupportedMessages, encodings = cl->enableSupportedEncodings,
         identity = cl->enableServerIdentity;
    int count = int(sraRgnCountRects(r));
    // The client's regions are left untouched here, so the request stays open and a later change
    // answers it.
    if (count == 0 && !shape && !pos && !messages && !encodings && !identity) {
        sraRgnDestroy(r);
        UNLOCK(cl->updateMutex);
        return Served::Nothing;
    }
    // The bounding box also covers unchanged pixels. That costs bytes but does no harm to the
    // picture, as they are read from the current frame.
    if (count > kMaxRegionRects ||
        (enc != rfbEncodingTight && screen_->maxRectsPerUpdate > 0 && count > screen_->maxRectsPerUpdate)) {
        sraRegion* box = sraRgnBBox(r);
        sraRgnDestroy(r);
        r = box;
    }
    std::vector<int> region = RectsOf(r);
    // Taken off under the lock before the pixels are read: a change marked from now on is added
    // again and goes out with the next update. The request counts as answered, so the next update
    // waits for a new one.
    sraRgnSubtract(cl->modifiedRegion, r);
    sraRgnMakeEmpty(cl->requestedRegion);
    sraRgnDestroy(r);
    cl->enableSupportedMessages = cl->enableSupportedEncodings = cl->enableServerIdentity = FALSE;
    UNLOCK(cl->updateMutex);
    if (!cl->enableCursorShapeUpdates) {
        // No cursor is drawn in (softwareCursor is false): LibVNCServer has none to move.
        LOCK(screen_->cursorMutex);
        cl->cursorX = screen_->cursorX;
        cl->cursorY = screen_->cursorY;
        UNLOCK(screen_->cursorMutex);
    }
    if (enc == rfbEncodingTight) link.streamsOurs = true;
    // Read after the region: every change marked in it was counted before it was marked.
    uint64_t seq = seq_.load(std::memory_order_acquire);

    std::shared_ptr<Entry> e;
    bool encoded = true, reused = false;
    if (!region.empty()) {
        std::unique_lock<std::mutex> g(mu_);
        auto now = Clock::now();
        Group& grp = groups_[k];
        grp.used = now;
        // Newest first. An entry fits if its rectangles are the same and its frame is not older:
        // for seq 7 one made at 7 or 8 will do, one made at 6 may lack changes.
        for (auto it = grp.entries.rbegin(); it != grp.entries.rend() && !e; ++it)
            if ((*it)->seq >= seq && (*it)->region == region) e = *it;
        if (e) {
            // The entry may still be in the making. The wait gives up mu_, which the encoding
            // thread needs to mark it done.
            cv_.wait(g, [&] { return e->done; });
            reused = true;
        } else {
            e = std::make_shared<Entry>();
            e->seq = seq;
            e->region = region;
            // Listed before it is encoded, so that another client with the same region finds it
            // and waits instead of encoding it again.
            grp.entries.push_back(e);
            // The oldest goes, and never the one just added. Threads that still use it hold it by
            // their shared_ptr.
            if (grp.entries.size() > kKeep) grp.entries.erase(grp.entries.begin());
            rfbClientPtr v = nullptr;
            // States are made only when none is idle, so a group ends up with about as many as
            // have encoded at the same time.
            if (!grp.idle.empty()) {
                v = grp.idle.back();
                grp.idle.pop_back();
            }
            // Encoding runs without the lock so that other groups and regions can go on. The bytes
            // and the count are written unlocked, which works because others read them only after
            // seeing done under mu_.
            g.unlock();
            if (v == nullptr) v = makeEncoder(k);
            bool ok = v != nullptr && encode(v, k, region, e->bytes, e->rects);
            g.lock();
            // The group is looked up again, as the map may have changed while the lock was open. A
            // state that failed is not used again, since its zlib streams may have stopped
            // halfway.
            if (v != nullptr) {
                if (ok)
                    groups_[k].idle.push_back(v);
                else
                    freeEncoder(v);
            }
            // Set on failure too, or the threads waiting for this entry would never wake up.
            e->ok = ok;
            e->done = true;
            cv_.notify_all();
            sweepLocked(now);
        }
        encoded = e->ok;
    }
    // The region is already off the client's modified region, so carrying on without it would
    // leave old pixels on the screen. Everyone who waited for the entry gets here as well.
    if (!encoded) {
        std::fprintf(stderr, "corvane-gateway: client %s dropped: its update could not be encoded\n",
                     cl->host != nullptr ? cl->host : "?");
        rfbCloseClient(cl);
        return Served::Encoded;
    }

    // All parts go out under one header: 3 shared rectangles with a cursor shape and a position
    // make 5.
    int rects = (e ? e->rects : 0) + int(shape) + int(pos) + int(messages) + int(encodings) + int(identity);
    // The count has 16 bits, and 0xFFFF tells the client to read on until the LastRect marker.
    bool lastRect = rects >= 0xFFFF && cl->enableLastRectEncoding;
    auto* fu = reinterpret_cast<rfbFramebufferUpdateMsg*>(cl->updateBuf);
    fu->type = rfbFramebufferUpdate;
    fu->pad = 0;
    fu->nRects = Swap16IfLE(uint16_t(lastRect ? 0xFFFF : std::min(rects, 0xFFFF)));
    cl->ublen = sz_rfbFramebufferUpdateMsg;
    bool ok = true;
    if (shape) {
        // Cleared before the shape is sent, so that a cursor change in the meantime sets it again
        // and is not lost.
        cl->cursorWasChanged = FALSE;
        ok = rfbSendCursorShape(cl);
    }
    if (ok && pos) {
        cl->cursorWasMoved = FALSE;
        ok = rfbSendCursorPos(cl);
    }
    if (ok && messages) ok = rfbSendSupportedMessages(cl);
    if (ok && encodings) ok = rfbSendSupportedEncodings(cl);
    if (ok && identity) ok = rfbSendServerIdentity(cl);
    // The header and the extras must be on the wire before the shared bytes, which go past
    // updateBuf straight to the socket.
    if (ok) ok = rfbSendUpdateBuf(cl);
    if (ok && e && !e->bytes.empty() && rfbWriteExact(cl, e->bytes.data(), int(e->bytes.size())) <= 0) {
        rfbCloseClient(cl);
        ok = false;
    }
    if (ok && lastRect) ok = rfbSendLastRectMarker(cl) && rfbSendUpdateBuf(cl);
    return reused ? Served::Reused : Served::Encoded;
}

}  // namespace gateway
