// Arbitrary server bytes through the version, security, login and server initialisation.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "MemSocket.h"
#include "base/ErrMsg.h"
#include "protocol/RFBProtocol.h"

// The calls run in protocol order, and && stops at the first one that returns false, so
// Authenticate runs only after both earlier stages succeed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RFBProtocol proto;
    MemSocket* sock = new MemSocket();
    sock->feed(data, size);
    // Byte 0 is also fed as server data; 'R' (82) gives 82 % 7 + 1 = 6.
    if (size > 0) sock->maxChunk = size_t(data[0] % 7) + 1;
    proto.stream = new NtwStream(sock);
    Userinfo_t user;
    std::memset(&user, 0, sizeof user);
    std::memcpy(user.userName, "fuzz", 4);
    try {
        if (proto.ProcVersion() && proto.ProcSecurity()) proto.Authenticate(user);
    } catch (const ErrMsg&) {
    }
    return 0;
}
