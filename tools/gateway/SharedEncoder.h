#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <rfb/rfb.h>

namespace gateway {

// One encoding of each update for every client that asks for the same encoding, pixel
// format and quality. Runs inside each client's own LibVNCServer output thread (its display
// hook): the first client that needs an update of a group encodes it with a private
// encoder state of LibVNCServer's (a client record without a connection, writing into a
// memory file); the others of the group that need the same region at the same or a newer
// frame take its bytes. Groups encode at the same time on different threads. Encodings with
// per-connection stream state that cannot be reset (ZRLE, zlib) and unusual client states
// stay with LibVNCServer's own per-client path.
class SharedEncoder {
public:
    explicit SharedEncoder(rfbScreenInfoPtr screen);
    ~SharedEncoder();
    SharedEncoder(const SharedEncoder&) = delete;
    SharedEncoder& operator=(const SharedEncoder&) = delete;

    // After new pixels are in the frame buffer and before they are marked modified.
    void advance() { seq_.fetch_add(1, std::memory_order_acq_rel); }

    // Per client: what the shared path keeps between LibVNCServer's hooks.
    struct Link {
        std::mutex mu;
        bool sending = false;  // an update is on its way: new requests wait
        std::vector<rfbFramebufferUpdateRequestMsg> held;
        bool streamsOurs = false;  // the client's Tight zlib streams follow ours
    };

    // The client's whole update, on its output thread with its send lock held (LibVNCServer's
    // display hook). Encoded or Reused: sent (or the client was closed); LibVNCServer's own
    // update then finds nothing left to send. No: LibVNCServer sends it itself (a Tight
    // client that had ours is told first to start its zlib streams anew). Nothing: there
    // is no pixel data for anyone to send. softwareCursor: the screen has a cursor image
    // that clients without cursor shape updates see drawn into the picture.
    enum class Served { No, Nothing, Encoded, Reused };
    Served send(rfbClientPtr cl, Link& link, bool softwareCursor);
    // The client's update request (its input thread, LibVNCServer's request hook), taken
    // from LibVNCServer: applied as it would, or held while an update is being sent, so
    // that the rest of LibVNCServer's own update after send() has none to answer.
    static void request(rfbClientPtr cl, Link& link, rfbFramebufferUpdateRequestMsg* m);
    // End of every update (LibVNCServer's display finished hook): held requests count now.
    static void finished(rfbClientPtr cl, Link& link);

    // Tight rectangles written by an encoder state (whose zlib streams z follows), into out
    // with each zlib rectangle in a stream of its own that its control byte resets first,
    // so that a client decodes them whatever it decoded before; counts the rectangles.
    // False when the bytes are not whole Tight rectangles.
    struct Restreamer;
    static bool RestartTightStreams(Restreamer& z, const std::string& in, std::string& out, int pixelBytes, int& rects);

private:
    struct Key {
        rfbPixelFormat format;
        int encoding, quality, turboQuality, subsamp, compress, lastRect;
        bool operator<(const Key& o) const;
    };
    struct Entry {
        uint64_t seq = 0;
        std::vector<int> region;  // x1, y1, x2, y2 per rectangle
        bool done = false, ok = false;
        std::string bytes;
        int rects = 0;
    };
    struct Group {
        std::vector<std::shared_ptr<Entry>> entries;                            // oldest first
        std::vector<rfbClientPtr> idle;                                         // encoder states not in use
        std::map<rfbClientPtr, std::chrono::steady_clock::time_point> members;  // their last updates
        std::chrono::steady_clock::time_point used;
    };

    rfbClientPtr makeEncoder(const Key& k);
    static void freeEncoder(rfbClientPtr v);
    bool encode(rfbClientPtr v, const Key& k, const std::vector<int>& region, std::string& out, int& rects);
    void sweepLocked(std::chrono::steady_clock::time_point now);

    rfbScreenInfoPtr screen_;
    std::atomic<uint64_t> seq_{1};
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::map<Key, Group> groups_;
};

}  // namespace gateway
