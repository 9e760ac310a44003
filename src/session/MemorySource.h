#pragma once
#include <cstddef>
#include <cstdint>

#include "protocol/StreamSocket.h"

namespace corvane {

// A byte stream over memory the caller keeps alive: reads take the bytes in order and end
// with the closed-connection error; writes (update requests) are dropped.
class MemorySource : public StreamSocket {
public:
    MemorySource(const unsigned char* data, size_t size) : data_(data), size_(size) {}
    bool Connect() override { return true; }
    int read(unsigned char* buf, int len) override;
    int write(unsigned char*, int len) override { return len; }
    size_t offset() const { return pos_; }

private:
    const unsigned char* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace corvane
