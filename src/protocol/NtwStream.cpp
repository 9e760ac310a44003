/*
 * Reads and writes big-endian fields over a StreamSocket. Reads go straight to the socket and loop
 * until the wanted length or the end of the data. Writes collect in writeBuf between
 * StreamWriteStart, which takes writeLock, and StreamWriteFlush, which sends the bytes and
 * releases it. If the socket throws during a write or flush, the buffer is reset and the lock
 * released before the exception goes on, so the caller must not flush that message again.
 */
#include "NtwStream.h"

#include <cstring>

#include "Shims.h"
#include "TcpSocket.h"

NtwStream::NtwStream(char* host, int port) : NtwStream(static_cast<StreamSocket*>(new TcpSocket(host, port))) {}

NtwStream::NtwStream(StreamSocket* socket) : writeBuf{}, writePtr(writeBuf), streamSocket(socket) {
    InitializeCriticalSection(&writeLock);
}

// The stream owns the socket, whichever constructor was used. No thread may be reading or hold
// writeLock at this point.
NtwStream::~NtwStream() {
    delete streamSocket;
    pthread_mutex_destroy(&writeLock);
}

bool NtwStream::Connect() { return streamSocket->Connect(); }

unsigned int NtwStream::StreamRead(unsigned char* buf, unsigned int len) {
    // A length above INT_MAX turns negative here and reads nothing, like a length of 0.
    if (int(len) < 1) return 0;
    unsigned int got = 0;
    while (got < len) {
        int n = streamSocket->read(buf + got, int(len - got));
        // A short count is the only sign that the data ended early; the fixed-size readers below
        // drop it and leave the missing bytes zero.
        if (n < 1) break;
        got += unsigned(n);
    }
    return got;
}

unsigned char NtwStream::StreamRead8() {
    unsigned char b[1] = {0};
    StreamRead(b, 1);
    return b[0];
}

unsigned short NtwStream::StreamRead16() {
    unsigned char b[2] = {0, 0};
    StreamRead(b, 2);
    // The first byte is the high one: 0x12, 0x34 gives 0x1234.
    return (unsigned short)((b[0] << 8) | b[1]);
}

unsigned int NtwStream::StreamRead32() {
    unsigned char b[4] = {0, 0, 0, 0};
    StreamRead(b, 4);
    return (unsigned(b[0]) << 24) | (unsigned(b[1]) << 16) | (unsigned(b[2]) << 8) | unsigned(b[3]);
}

int NtwStream::StreamRecv(unsigned char* buf, unsigned int len) { return streamSocket->read(buf, int(len)); }

unsigned int NtwStream::StreamReadSkip(unsigned int len) {
    // Lengths come from the peer: drop them through a fixed block, never allocate len.
    unsigned char scratch[4096];
    unsigned int left = len;
    while (left > 0) {
        unsigned int chunk = left < sizeof scratch ? left : unsigned(sizeof scratch);
        std::memset(scratch, 0, chunk);
        unsigned int got = StreamRead(scratch, chunk);
        if (got < chunk) break;  // the source has nothing more (playback without a file)
        left -= chunk;
    }
    // Returns the requested length even when the source ended early, so the result does not prove
    // that the bytes arrived.
    return len;
}

void NtwStream::StreamWriteStart() { EnterCriticalSection(&writeLock); }

void NtwStream::ResetAndUnlock() {
    writePtr = writeBuf;
    LeaveCriticalSection(&writeLock);
}

unsigned int NtwStream::StreamWrite(unsigned char* buf, unsigned int len) {
    size_t used = size_t(writePtr - writeBuf);
    // used never exceeds the buffer size, so the subtraction cannot wrap. With 1500 bytes
    // buffered, 18 still fit; a field of 100 first sends the 1500 and then goes to the socket
    // directly.
    if (len <= kWriteBufSize - used) {
        std::memcpy(writePtr, buf, len);
        writePtr += len;
        return len;
    }
    try {
        // Whatever is buffered goes first, whole, so the message stays in order.
        unsigned int off = 0;
        while (off < used) {
            int n = streamSocket->write(writeBuf + off, int(used - off));
            if (n <= 0) break;
            off += unsigned(n);
        }
        off = 0;
        while (off < len) {
            int n = streamSocket->write(buf + off, int(len - off));
            if (n <= 0) break;
            off += unsigned(n);
        }
    } catch (...) {
        ResetAndUnlock();
        throw;
    }
    // The buffer is empty again but the lock stays held: the message is still open until
    // StreamWriteFlush.
    writePtr = writeBuf;
    return len;
}

unsigned char NtwStream::StreamWrite8(unsigned char v) {
    StreamWrite(&v, 1);
    return v;
}

unsigned short NtwStream::StreamWrite16(unsigned short v) {
    unsigned char b[2] = {(unsigned char)(v >> 8), (unsigned char)v};
    StreamWrite(b, 2);
    return v;
}

unsigned int NtwStream::StreamWrite32(unsigned int v) {
    unsigned char b[4] = {(unsigned char)(v >> 24), (unsigned char)(v >> 16), (unsigned char)(v >> 8),
                          (unsigned char)v};
    StreamWrite(b, 4);
    return v;
}

unsigned int NtwStream::StreamWriteSkip(unsigned int len) {
    unsigned char zeros[256] = {};
    unsigned int left = len;
    while (left > 0) {
        unsigned int chunk = left < sizeof zeros ? left : unsigned(sizeof zeros);
        StreamWrite(zeros, chunk);
        left -= chunk;
    }
    return len;
}

int NtwStream::StreamWriteFlush() {
    int result = 0;
    size_t used = size_t(writePtr - writeBuf);
    try {
        // A socket may accept part of a message; the rest must follow or the peer loses step.
        size_t off = 0;
        while (off < used) {
            int n = streamSocket->write(writeBuf + off, int(used - off));
            if (n <= 0) break;
            off += size_t(n);
        }
        // Counts only what was still buffered; bytes that StreamWrite already sent directly are
        // not included.
        result = int(off);
    } catch (...) {
        ResetAndUnlock();
        throw;
    }
    // Runs after a short send too, so unsent bytes are dropped and the next message starts with an
    // empty buffer.
    ResetAndUnlock();
    return result;
}

unsigned short NtwStream::PsudoStreamSwap16(unsigned short v) { return (unsigned short)((v >> 8) | (v << 8)); }

unsigned int NtwStream::PsudoStreamSwap32(unsigned int v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
