/*
 * Plays the network side from memory: fed bytes wait in a queue that reads drain from the front,
 * and writes append to a record the test can take. One mutex guards both directions.
 */
#include "MemSocket.h"

#include <algorithm>

#include "base/ErrMsg.h"

MemSocket::MemSocket() : TcpSocket(NoConnect{}) {}

MemSocket::MemSocket(std::vector<uint8_t> input) : TcpSocket(NoConnect{}) { feed(input); }

void MemSocket::feed(const void* p, size_t n) {
    std::lock_guard<std::mutex> g(mu);
    const uint8_t* b = static_cast<const uint8_t*>(p);
    input_.insert(input_.end(), b, b + n);
}

size_t MemSocket::pending() const {
    std::lock_guard<std::mutex> g(mu);
    return input_.size();
}

std::vector<uint8_t> MemSocket::takeWritten() {
    std::lock_guard<std::mutex> g(mu);
    std::vector<uint8_t> out;
    out.swap(written);
    // Cleared together with the bytes, so the sizes keep adding up to what written holds.
    writeSizes.clear();
    return out;
}

int MemSocket::NetRecv(unsigned char* buf, int len) {
    std::lock_guard<std::mutex> g(mu);
    readCalls++;
    // An empty queue throws instead of waiting, so feed before reading.
    if (input_.empty()) throw ErrMsg(-1, "Read: Socket closed\n");
    // With 10 bytes queued, len 8 and maxChunk 3, this delivers 3 and leaves 7.
    size_t n = std::min({size_t(len < 0 ? 0 : len), input_.size(), maxChunk});
    std::copy(input_.begin(), input_.begin() + long(n), buf);
    input_.erase(input_.begin(), input_.begin() + long(n));
    return int(n);
}

int MemSocket::NetSend(unsigned char* buf, int len) {
    std::lock_guard<std::mutex> g(mu);
    if (failWritesAfter == 0) throw ErrMsg(-1, "Write: Socket closed\n");
    // Starting at 2, two calls pass and the count stays at 0, where later calls throw; a negative
    // count is never lowered.
    if (failWritesAfter > 0) failWritesAfter--;
    size_t n = std::min(size_t(len < 0 ? 0 : len), maxWrite);
    written.insert(written.end(), buf, buf + n);
    writeSizes.push_back(n);
    return int(n);
}
