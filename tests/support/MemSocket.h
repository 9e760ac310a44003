#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "protocol/TcpSocket.h"

// In-memory TcpSocket for tests and fuzzing: what the "server" sends is queued with feed(),
// what the library writes collects in written. Recording and playback work as on a real
// socket because only the network half is replaced.
class MemSocket : public TcpSocket {
public:
    MemSocket();
    explicit MemSocket(std::vector<uint8_t> input);

    void feed(const void* p, size_t n);
    void feed(const std::vector<uint8_t>& v) { feed(v.data(), v.size()); }
    size_t pending() const;  // bytes fed and not yet read
    std::vector<uint8_t> takeWritten();

    std::vector<uint8_t> written;    // every byte written, in order (guarded by mu)
    std::vector<size_t> writeSizes;  // length of each accepted write call
    size_t maxChunk = SIZE_MAX;      // largest piece one read delivers (short reads)
    size_t maxWrite = SIZE_MAX;      // largest piece one write accepts (short writes)
    int failWritesAfter = -1;        // >= 0: that many writes succeed, then writes throw -1
    int readCalls = 0;
    bool connectResult = true;

    bool Connect() override { return connectResult; }

protected:
    int NetRecv(unsigned char* buf, int len) override;
    int NetSend(unsigned char* buf, int len) override;

private:
    mutable std::mutex mu;
    std::deque<uint8_t> input_;
};
