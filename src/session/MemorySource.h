#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "protocol/StreamSocket.h"

namespace corvane {

// A byte stream that can be looked ahead into, for reading records that were received from
// a BMC once: reads take the bytes in order and end with the closed-connection error;
// writes (update requests) are dropped.
class RecordSource : public StreamSocket {
public:
    bool Connect() override { return true; }
    int write(unsigned char*, int len) override { return len; }
    // Bytes read so far and in all.
    virtual uint64_t offset() const = 0;
    virtual uint64_t size() const = 0;
    // Copies up to n of the next bytes without consuming them; returns how many.
    virtual size_t Peek(unsigned char* buf, size_t n) = 0;
};

// Over memory the caller keeps alive.
class MemorySource : public RecordSource {
public:
    MemorySource(const unsigned char* data, size_t size) : data_(data), size_(size) {}
    int read(unsigned char* buf, int len) override;
    uint64_t offset() const override { return pos_; }
    uint64_t size() const override { return size_; }
    size_t Peek(unsigned char* buf, size_t n) override;

private:
    const unsigned char* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Over an open file of a known size, read once from its current position; closes it.
class FileSource : public RecordSource {
public:
    FileSource(FILE* file, uint64_t size) : file_(file), size_(size) {}
    ~FileSource() override;
    int read(unsigned char* buf, int len) override;
    uint64_t offset() const override { return pos_; }
    uint64_t size() const override { return size_; }
    size_t Peek(unsigned char* buf, size_t n) override;

private:
    FILE* file_;
    uint64_t size_;
    uint64_t pos_ = 0;
    std::vector<unsigned char> ahead_;  // peeked, not yet read
};

}  // namespace corvane
