/*
 * Receives privilege reports from the BMC and hands them to the host callbacks, and sends kick
 * requests the other way. The constructor registers the object with the protocol;
 * ProcPrivilegeInfo then fills kind, value and data from the stream and passes them on through
 * ExePrivilegeCtrl.
 */
#include "RFBPrivilege.h"

#include "protocol/HostCallbacks.h"
#include "protocol/WireMessages.h"
#include "RFBKMCryto.h"

namespace {
const unsigned int kKickBytes = wire::kPrivilegeRequestData;
}  // namespace

RFBPrivilege::RFBPrivilege(RMProtocol* p) : RMPrivilege(p), cryto(nullptr) {
    if (protocol) protocol->privilege = this;
    cryto = new RFBKMCryto();
}

RFBPrivilege::~RFBPrivilege() {
    delete cryto;
    // The login's short-lived instance must not stay registered for the dispatcher.
    if (protocol && protocol->privilege == this) protocol->privilege = nullptr;
}

bool RFBPrivilege::ProcPrivilegeInfo() {
    NtwStream* s = protocol->stream;
    kind = s->StreamRead32();
    value = s->StreamRead32();
    // The viewer decides between a normal start and a shared-session prompt before it
    // sees the data.
    SetThreadNormaleStart((kind == 1 && value == 4) ? 0 : 1);
    s->StreamRead(data, sizeof data);
    return ExePrivilegeCtrl();
}

bool RFBPrivilege::ExePrivilegeCtrl() {
    privilegeControl(static_cast<int>(kind), static_cast<int>(value), data);
    return true;
}

// The caller's buffer must hold at least kKickBytes bytes, since no length is passed. On the wire,
// k is followed by a zero 32-bit word and then those bytes.
bool RFBPrivilege::SendKickRequest(int k, unsigned char* bytes) {
    if (!protocol || !protocol->stream || !bytes) return false;
    NtwStream* s = protocol->stream;
    s->StreamWriteStart();
    s->StreamWrite8(wire::kPrivilegeRequest);
    s->StreamWrite32(static_cast<unsigned int>(k));
    s->StreamWrite32(0);
    s->StreamWrite(bytes, kKickBytes);
    s->StreamWriteFlush();
    return true;
}

bool RFBPrivilege::ViewerConfig(int sessionId, unsigned char* config) {
    storeViewerConfig(sessionId, reinterpret_cast<const char*>(config));
    return true;
}
