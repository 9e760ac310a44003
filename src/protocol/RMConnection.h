/*
 * Couples the lifetime of one protocol object to a connection, which creates it on construction,
 * deletes it on destruction and offers virtual calls over it.
 */
#pragma once
#include "ConnRecords.h"
#include "RMProtocol.h"

// The connection object of the connection natives; owns its protocol object.
class RMConnection {
public:
    RMProtocol* protocol;

    RMConnection();
    virtual ~RMConnection();
    virtual bool ConnKeepActive(RMConnInfo_t info);
    virtual bool CheckVaildUser(Userinfo_t user);
    virtual bool QosControl(int a, int b, int c);
    virtual bool ConnEvenetHandle() { return false; }
    virtual RMProtocol* ConnGetProctocl() { return protocol; }

private:
    // A copy would delete the same protocol twice.
    RMConnection(const RMConnection&) = delete;
    RMConnection& operator=(const RMConnection&) = delete;
};
