#pragma once
#include <pthread.h>

#include "StreamSocket.h"

// Big-endian network stream over the connection's socket. Reads are unbuffered and
// unlocked (one reader thread at a time by construction); each outgoing message is
// StreamWriteStart, fields, StreamWriteFlush, and leaves contiguous under writeLock.
class NtwStream {
public:
    static const unsigned kWriteBufSize = 1518;

    pthread_mutex_t writeLock;
    unsigned char writeBuf[kWriteBufSize];
    unsigned char* writePtr;
    StreamSocket* streamSocket;

    NtwStream(char* host, int port);
    // Takes ownership of an already built socket (tests, fuzzing, the simulator).
    explicit NtwStream(StreamSocket* socket);
    ~NtwStream();

    bool Connect();
    unsigned int StreamRead(unsigned char* buf, unsigned int len);
    unsigned char StreamRead8();
    unsigned short StreamRead16();
    unsigned int StreamRead32();
    int StreamRecv(unsigned char* buf, unsigned int len);
    unsigned int StreamReadSkip(unsigned int len);

    void StreamWriteStart();
    unsigned int StreamWrite(unsigned char* buf, unsigned int len);
    unsigned char StreamWrite8(unsigned char v);
    unsigned short StreamWrite16(unsigned short v);
    unsigned int StreamWrite32(unsigned int v);
    unsigned int StreamWriteSkip(unsigned int len);
    int StreamWriteFlush();

    static unsigned short PsudoStreamSwap16(unsigned short v);
    static unsigned int PsudoStreamSwap32(unsigned int v);

private:
    void ResetAndUnlock();
    NtwStream(const NtwStream&) = delete;
    NtwStream& operator=(const NtwStream&) = delete;
};
