/*
 * Takes a client from the version exchange to the security result, using just the read, write and
 * TLS callbacks it was given. run settles the version, asks begin whether the client must wait,
 * offers the security types, then either hands over to venCrypt or sends the challenge and has
 * Check judge the response. The minor version is stored early because it shapes the later refusals
 * and results. When a credential has been judged, the outcome goes to end before the client is
 * told.
 */
#include "RfbHandshake.h"

#include <openssl/crypto.h>
extern "C" {
#include <rfb/rfbproto.h>
}

#include <cstdio>
#include <cstring>

namespace gateway {

namespace {

constexpr uint8_t kSecVncAuth = 2;
constexpr uint8_t kSecVeNCrypt = 19;
constexpr uint32_t kVeNCryptX509Plain = 262;
constexpr uint32_t kMaxCredential = 1024;

// Big-endian, as RFB sends its integers: 262 becomes the bytes 0, 0, 1, 6.
void PutU32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// "RFB xxx.yyy\n" with three digits each; the minor version we speak (3, 7 or 8), 0 if bad.
int ParseVersion(const char v[12]) {
    // The 12 bytes carry no terminator, so the fixed positions are tested instead of using string
    // functions. "RFB 003.008\n" gives major 3 and minor 8, hence 8; "RFB 004.001\n" is well
    // formed but gives 0.
    if (std::memcmp(v, "RFB ", 4) != 0 || v[7] != '.' || v[11] != '\n') return 0;
    for (int i : {4, 5, 6, 8, 9, 10})
        if (v[i] < '0' || v[i] > '9') return 0;
    int major = (v[4] - '0') * 100 + (v[5] - '0') * 10 + (v[6] - '0');
    int minor = (v[8] - '0') * 100 + (v[9] - '0') * 10 + (v[10] - '0');
    if (major != 3) return 0;
    if (minor >= 8) return 8;  // 3.889 and later speak 3.8
    if (minor == 7) return 7;
    return 3;  // 3.3 to 3.6 are 3.3
}

}  // namespace

const char* HandshakeResultText(RfbHandshake::Result r) {
    switch (r) {
    case RfbHandshake::Result::Full: return "authenticated";
    case RfbHandshake::Result::ViewOnly: return "authenticated (view only)";
    case RfbHandshake::Result::Failed: return "failed authentication";
    case RfbHandshake::Result::Throttled: return "refused: too many failed log-ins";
    case RfbHandshake::Result::Gone: return "left or timed out before authenticating";
    case RfbHandshake::Result::BadVersion: return "sent no RFB version";
    case RfbHandshake::Result::BadSecurity: return "chose a security type not offered";
    }
    return "?";
}

// rfbEncryptBytes works in place, so the challenge is copied to out first. The ninth key byte
// stays zero and ends the string even when 8 characters are taken: "password1" and "password" give
// the same answer.
void RfbHandshake::Answer(const uint8_t challenge[16], const std::string& password, uint8_t out[16]) {
    char key[9] = {};
    std::memcpy(key, password.data(), std::min<size_t>(8, password.size()));
    std::memcpy(out, challenge, 16);
    rfbEncryptBytes(out, key);
    explicit_bzero(key, sizeof key);
}

void RfbHandshake::Check(const Passwords& pw, const uint8_t challenge[16], const uint8_t response[16], bool& full,
                         bool& viewOnly) {
    uint8_t want[16];
    auto matches = [&](const MaskedSecret& m) {
        m.use([&](const std::string& p) { Answer(challenge, p, want); });
        return CRYPTO_memcmp(want, response, 16) == 0;
    };
    full = viewOnly = false;
    // The operator |= evaluates matches for each entry, where || would stop calling it after the
    // first hit. A password in both lists sets both flags.
    for (const auto& p : pw.full) full |= matches(p);
    for (const auto& p : pw.viewOnly) viewOnly |= matches(p);
    explicit_bzero(want, sizeof want);
}

// On a failed read v keeps its old value.
bool RfbHandshake::readU32(uint32_t& v, int step) {
    uint8_t b[4];
    if (!read_(b, 4, step)) return false;
    v = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    return true;
}

// VeNCrypt 0.2 with one subtype, X509Plain: TLS, then a user name and password inside it.
RfbHandshake::Result RfbHandshake::venCrypt(const Passwords& pw, const EndFn& end) {
    auto finish = [&](Outcome o, Result r) {
        if (end) end(o);
        return r;
    };
    const uint8_t version[2] = {0, 2};
    uint8_t theirs[2];
    if (!write_(version, 2) || !read_(theirs, 2, kSecurity)) return finish(Outcome::Abandoned, Result::Gone);
    // Any version but 0.2 is refused, and in this exchange a nonzero byte is the refusal.
    if (theirs[0] != 0 || theirs[1] != 2) {
        const uint8_t no = 0xFF;
        write_(&no, 1);
        return finish(Outcome::Abandoned, Result::BadSecurity);
    }
    // The leading 0 accepts the version and the 1 counts the subtypes; the subtype itself follows
    // as four bytes.
    uint8_t offer[6] = {0, 1};
    PutU32(offer + 2, kVeNCryptX509Plain);
    uint32_t chosen = 0;
    if (!write_(offer, 6) || !readU32(chosen, kSecurity)) return finish(Outcome::Abandoned, Result::Gone);
    // Here the meaning is the reverse of the version reply: 0 refuses the subtype and 1 accepts
    // it.
    if (chosen != kVeNCryptX509Plain) {
        const uint8_t no = 0;
        write_(&no, 1);
        return finish(Outcome::Abandoned, Result::BadSecurity);
    }
    const uint8_t yes = 1;
    if (!write_(&yes, 1) || !startTls_()) return finish(Outcome::Abandoned, Result::Gone);
    usedTls_ = true;
    uint32_t ulen = 0, plen = 0;
    // Both lengths arrive before either text and are bounded before memory is allocated for them:
    // 1024 passes, 1025 ends the attempt as abandoned, not as wrong.
    if (!readU32(ulen, kResponse) || !readU32(plen, kResponse) || ulen > kMaxCredential || plen > kMaxCredential)
        return finish(Outcome::Abandoned, Result::Gone);
    std::string user(ulen, '\0'), pass(plen, '\0');
    bool got = (ulen == 0 || read_(&user[0], ulen, kResponse)) && (plen == 0 || read_(&pass[0], plen, kResponse));
    // Both must be set; otherwise an empty name and password could match an unset pair.
    bool shared = !pw.tlsUser.empty() && !pw.tlsPassword.empty();
    // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
    // sides.
    bool ok = got && shared && user.size() == pw.tlsUser.size() && pass.size() == pw.tlsPassword.size() &&
              CRYPTO_memcmp(user.data(), pw.tlsUser.data(), user.size()) == 0 &&
              pw.tlsPassword.use(
                  [&](const std::string& p) { return CRYPTO_memcmp(pass.data(), p.data(), pass.size()) == 0; });
    // Asked only when the shared pair did not match, so role_ stays -1 for the shared user. A
    // negative role means wrong.
    if (got && !ok && pw.person) {
        role_ = pw.person(user, pass);
        ok = role_ >= 0;
    }
    // The name is kept for failed log-ins too, cut to 64 bytes.
    if (got) user_ = user.substr(0, 64);
    if (!pass.empty()) explicit_bzero(&pass[0], pass.size());
    if (!got) return finish(Outcome::Abandoned, Result::Gone);
    // Reported before the result is written, so a client that drops the connection now still has
    // its attempt recorded.
    if (end) end(ok ? Outcome::Right : Outcome::Wrong);
    if (!ok) {
        if (sendU32(1)) fail("authentication failed");
        return Result::Failed;
    }
    // The caller can get Gone here although end was already told Right.
    if (!sendU32(0)) return Result::Gone;
    return Result::Full;
}

bool RfbHandshake::sendU32(uint32_t v) {
    uint8_t b[4];
    PutU32(b, v);
    return write_(b, 4);
}

// Call it only after a result of 1 has been sent. The reason goes out as a length and its bytes,
// without a terminator.
bool RfbHandshake::fail(const std::string& reason) {
    if (minor_ < 8) return true;  // 3.3 and 3.7 carry no reason after the result
    return sendU32(uint32_t(reason.size())) && write_(reason.data(), reason.size());
}

RfbHandshake::Result RfbHandshake::run(const Passwords& pw, const uint8_t challenge[16], const BeginFn& begin,
                                       const EndFn& end) {
    if (!write_("RFB 003.008\n", 12)) return Result::Gone;
    char v[12];
    if (!read_(v, 12, kVersion)) return Result::Gone;
    minor_ = ParseVersion(v);
    if (minor_ == 0) return Result::BadVersion;

    // Without a begin callback nobody is held back. A refused client does not reach end, as its
    // attempt was not counted.
    int wait = begin ? begin() : 0;
    if (wait > 0) {
        char reason[128];
        std::snprintf(reason, sizeof reason, "too many failed log-ins from this address: try again in %d s", wait);
        // No security types (3.7+) or type 0 (3.3), then the reason.
        uint8_t zero[4] = {};
        bool ok = minor_ >= 7 ? write_(zero, 1) : write_(zero, 4);
        // Written directly and not through fail, which would leave the reason out for 3.3 and 3.7
        // clients.
        if (ok) sendU32(uint32_t(std::strlen(reason))) && write_(reason, std::strlen(reason));
        return Result::Throttled;
    }
    // From here the attempt is counted; `end` is called once, whatever happens.
    auto finish = [&](Outcome o) {
        if (end) end(o);
    };
    bool tls = startTls_ && ((!pw.tlsUser.empty() && !pw.tlsPassword.empty()) || pw.person);
    bool vncAuth = !pw.full.empty() || !pw.viewOnly.empty();
    // Before 3.7 the server dictates the type and the client cannot pick VeNCrypt, so without VNC
    // passwords there is nothing to offer it.
    if (!vncAuth && (!tls || minor_ < 7)) {
        // Accounts without a shared password: a person logs in by name, over TLS only.
        static const char reason[] = "this gateway takes log-ins by name over TLS (VeNCrypt) only";
        uint8_t zero[4] = {};
        bool ok = minor_ >= 7 ? write_(zero, 1) : write_(zero, 4);
        if (ok) sendU32(uint32_t(sizeof reason - 1)) && write_(reason, sizeof reason - 1);
        finish(Outcome::Abandoned);
        return Result::BadSecurity;
    }
    if (minor_ >= 7) {
        // VeNCrypt first: clients take the first type they know.
        const uint8_t plain[2] = {1, kSecVncAuth}, both[3] = {2, kSecVeNCrypt, kSecVncAuth},
                      named[2] = {1, kSecVeNCrypt};
        // The first byte is the count: 2, 19, 2 offers VeNCrypt and then VNC authentication.
        bool sent = !vncAuth ? write_(named, 2) : tls ? write_(both, 3) : write_(plain, 2);
        if (!sent) return finish(Outcome::Abandoned), Result::Gone;
        uint8_t chosen = 0;
        if (!read_(&chosen, 1, kSecurity)) return finish(Outcome::Abandoned), Result::Gone;
        // venCrypt calls end itself, so calling finish here as well would report the attempt
        // twice.
        if (tls && chosen == kSecVeNCrypt) return venCrypt(pw, end);
        // A client may ask for VNC authentication when only VeNCrypt was offered; that is refused
        // too.
        if (chosen != kSecVncAuth || !vncAuth) {
            if (minor_ >= 8) sendU32(1) && fail("security type not offered");
            finish(Outcome::Abandoned);
            return Result::BadSecurity;
        }
    } else if (!sendU32(kSecVncAuth)) {
        return finish(Outcome::Abandoned), Result::Gone;
    }
    if (!write_(challenge, 16)) return finish(Outcome::Abandoned), Result::Gone;
    uint8_t response[16];
    if (!read_(response, 16, kResponse)) return finish(Outcome::Abandoned), Result::Gone;

    bool full = false, view = false;
    Check(pw, challenge, response, full, view);
    bool ok = full || view;
    finish(ok ? Outcome::Right : Outcome::Wrong);
    if (!ok) {
        if (sendU32(1)) fail("authentication failed");
        return Result::Failed;
    }
    if (!sendU32(0)) return Result::Gone;
    // Full access wins when the password is in both lists.
    return full ? Result::Full : Result::ViewOnly;
}

}  // namespace gateway
