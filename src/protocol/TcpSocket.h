#pragma once
#include <atomic>
#include <cstdio>
#include <netinet/in.h>

#include "CaptureFile.h"
#include "StreamSocket.h"

// TCP implementation of StreamSocket. Also hosts the recording tap (received bytes are
// added to captureFile's record) and the playback source (bytes come from sourceFile). Only the
// dispatcher switches those four fields, on the frame-loop thread, between messages.
class TcpSocket : public StreamSocket {
public:
    char hostName[52];
    int port;
    int recording;
    int playback;
    CaptureFile* captureFile;
    FILE* sourceFile;
    std::atomic<int> sockfd;  // read by a close on another thread to wake a blocked read
    int listenMode;

    static int Listenfd;
    static int RefSocketCount;

    // Waits of read and write; 30 s as the protocol expects.
    static const int kTimeoutMs = 30000;

    TcpSocket(char* host, int port);
    ~TcpSocket() override;

    bool SockInit(int listen);
    void InitSignal();
    bool Connect() override;
    int CreateScok(char* host, int port);
    int EstablishConnection(char* host, char* service);
    int Accept(int fd, sockaddr_in addr);
    bool enableNagles(int fd, bool on);
    static in_addr_t LookupAddress(char const* name);
    int read(unsigned char* buf, int len) override;
    int write(unsigned char* buf, int len) override;
    void EndSock();

protected:
    // Used by in-memory test sockets that derive from TcpSocket and never open a descriptor.
    struct NoConnect {};
    explicit TcpSocket(NoConnect);

    // The network half of read and write (wait, then one recv or send); the recording tap
    // and the playback source stay in read. Throw ErrMsg as read and write do.
    virtual int NetRecv(unsigned char* buf, int len);
    virtual int NetSend(unsigned char* buf, int len);

private:
    void Init(char* host, int port);
};

void signal_handle(int sig);
void BrokenPipe_handle(int sig);
