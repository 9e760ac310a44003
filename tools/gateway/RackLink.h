#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ConsoleSource.h"

namespace gateway {

// A rack child's end of its link to the front (a socket pair the front passes as the
// descriptor named by CORVANE_RACK_LINK): the child tells its state and sends thumbnails
// that changed; the front tells whether anyone looks at the index.
class RackLink {
public:
    // The link of a rack child; null for a gateway on its own.
    static std::unique_ptr<RackLink> FromEnvironment();
    explicit RackLink(int fd);
    ~RackLink();
    RackLink(const RackLink&) = delete;
    RackLink& operator=(const RackLink&) = delete;

    bool indexWatched() const { return indexWatched_.load(); }
    // Each sends one message unless it repeats the last one of its kind; a front that does
    // not take it within a second loses it (never the child's time).
    void state(const std::string& json);
    void thumbnail(const std::string& jpeg);

private:
    void send(const std::string& kind, const std::string& payload, std::string& last);
    void read();

    int fd_;
    std::mutex mu_;
    std::string lastState_, lastThumb_;
    std::atomic<bool> indexWatched_{false};
    std::thread reader_;
};

// The frame scaled down to at most maxW pixels wide (every n-th pixel), as a JPEG; empty
// for an empty frame.
std::string ThumbnailJpeg(const FrameView& f, int maxW, int quality);

}  // namespace gateway
