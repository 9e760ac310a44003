#pragma once

// Abstract byte-stream socket. read and write throw ErrMsg on failure.
class StreamSocket {
public:
    virtual ~StreamSocket() {}
    virtual bool Connect() = 0;
    virtual int read(unsigned char* buf, int len) = 0;
    virtual int write(unsigned char* buf, int len) = 0;
};
