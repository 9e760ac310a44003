/*
 * Forwards connect, login and QoS calls to an owned RFBProtocol, turning an ErrMsg thrown by the
 * first two into false.
 */
#include "RMConnection.h"

#include "base/ErrMsg.h"
#include "RFBProtocol.h"

RMConnection::RMConnection() : protocol(new RFBProtocol()) {}

RMConnection::~RMConnection() { delete protocol; }

bool RMConnection::ConnKeepActive(RMConnInfo_t info) {
    try {
        return protocol->InitHandShake(info);
    } catch (const ErrMsg&) {
        return false;
    }
}

bool RMConnection::CheckVaildUser(Userinfo_t user) {
    bool ok;
    try {
        ok = protocol->Authenticate(user);
    } catch (const ErrMsg&) {
        ok = false;
    }
    // The compiler may drop a plain memset of memory not read again, but not explicit_bzero.
    explicit_bzero(user.passwd, sizeof user.passwd);
    return ok;
}

bool RMConnection::QosControl(int a, int b, int c) { return protocol->ProcQos(a, b, c); }
