/*
 * Runs one remote console session with a BMC. Connect does the handshake, Login authenticates,
 * Attach builds the desktop, and Step then reads one message at a time and passes updates to
 * FinishFrame, which informs the listener and requests the next frame. Connection and desktop are
 * atomic pointers that another thread may take away: the frame loop and the input calls hold a Pin
 * while using them, and Close unpublishes both, wakes blocked readers and waits for the pins
 * before it deletes anything. ErrMsg exceptions end here as a LoginStatus, an Outcome or a
 * listener call.
 */
#include "ConsoleSession.h"

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "RegionMerge.h"
#include "devices/RMDesktop.h"
#include "base/ErrMsg.h"
#include "protocol/HostCallbacks.h"
#include "protocol/NtwStream.h"
#include "protocol/RFBProtocol.h"
#include "protocol/RMConnection.h"
#include "protocol/TcpSocket.h"
#include "devices/RFBScreen.h"

namespace corvane {

namespace {

// The devices report through process-wide hooks; they reach the attached session.
std::atomic<ConsoleSession*> g_attached{nullptr};
// Kept beside g_attached so that a hook needs a single load and never touches the session object;
// g_attached only tells which session owns the hooks.
std::atomic<SessionListener*> g_attachedListener{nullptr};

// The hooks load the pointer once and test that copy, so a listener cleared in between cannot turn
// into a null call.
SessionListener* AttachedListener() { return g_attachedListener.load(); }

void HookQuickCursor() {
    if (SessionListener* l = AttachedListener()) l->OnCursor();
}
void HookLanguage(int a, int b) {
    if (SessionListener* l = AttachedListener()) l->OnLanguage(a, b);
}
void HookPrivilege(int kind, int value, const unsigned char* data) {
    if (SessionListener* l = AttachedListener()) l->OnPrivilege(kind, value, data);
}
void HookNormalStart(int v) {
    if (SessionListener* l = AttachedListener()) l->OnNormalStart(v);
}

// Update requests after a resolution change that ask for full frames.
constexpr int kFullFramesAfterResize = 15;

// When the bit is set, Step returns before FinishFrame and the caller has to complete the frame
// with FinishDeferred. Without a record nothing is deferred.
bool StateWordDefers(const unsigned char* record) {
    if (record == nullptr) return false;
    return (record[3] & 1) != 0;  // low bit of the big-endian state word
}

// Only a timeout keeps its own status; any other protocol error during login counts as a closed
// connection.
LoginStatus FromError(const ErrMsg& e) {
    return e.code == errcode::kTimedOut ? LoginStatus::kTimedOut : LoginStatus::kClosed;
}

void ShutdownSocket(RMConnection* c) {
    if (c == nullptr || c->protocol == nullptr || c->protocol->stream == nullptr) return;
    // A frame loop waiting in recv would hold its pin for up to 30 s: end the wait.
    TcpSocket* s = dynamic_cast<TcpSocket*>(c->protocol->stream->streamSocket);
    // Shut down rather than closed, so the descriptor stays valid for the thread still reading
    // from it. A stream over another kind of socket is not woken, and its reader has to return by
    // itself.
    if (s != nullptr && s->sockfd >= 0) ::shutdown(s->sockfd, SHUT_RDWR);
}

Outcome Failed(const ErrMsg& e) {
    Outcome o;
    o.status = Outcome::kFailed;
    o.code = e.code;
    // Copies the whole array of the outcome, so the text in ErrMsg must be at least as large.
    std::memcpy(o.text, e.text, sizeof o.text);
    return o;
}

// kDone says that the call was carried out, not that it succeeded: a key the keyboard did not
// accept is kDone with value 0. Callers need to look at both fields.
Outcome Done(int value) {
    Outcome o;
    o.status = Outcome::kDone;
    o.value = value;
    return o;
}

}  // namespace

const char* LoginStatusText(LoginStatus s) {
    // There is no default case, so that compilers can warn when a new status lacks a text; the
    // return after the switch serves values outside the enum.
    switch (s) {
    case LoginStatus::kOk: return "logged in";
    case LoginStatus::kBadArgument: return "host name or credentials too long";
    case LoginStatus::kUnreachable: return "the BMC could not be reached";
    case LoginStatus::kNotConsole: return "not a BMC console service";
    case LoginStatus::kRejected: return "the BMC refused the connection";
    case LoginStatus::kClosed: return "the BMC closed the connection during login";
    case LoginStatus::kTimedOut: return "no answer during login";
    case LoginStatus::kRefused: return "wrong user name or password";
    case LoginStatus::kNotConnected: return "not connected";
    }
    return "unknown";
}

ConsoleSession::Pin::Pin(const ConsoleSession& s) : s_(s) {
    // Count first, then read: Close unpublishes first, then waits for the count, so a pin
    // either sees null or is waited for.
    s_.pins_.fetch_add(1);
    // Either pointer can be null without the other: between Connect and Attach there is a
    // connection but no desktop. Users of a pin check the ones they need.
    desktop_ = s_.desktop_.load();
    connection_ = s_.connection_.load();
}

ConsoleSession::Pin::~Pin() { s_.pins_.fetch_sub(1); }

ConsoleSession::ConsoleSession(SessionListener* listener) : listener_(listener) {}

ConsoleSession::~ConsoleSession() {
    // Comes first, so that the pointers are withdrawn and the pins waited for before the capture
    // and playback files below are freed.
    Close();
    // A failed compare-exchange overwrites its expected value, hence the local copy. If another
    // session has attached since, its hooks stay in place.
    ConsoleSession* self = this;
    if (g_attached.compare_exchange_strong(self, nullptr)) g_attachedListener.store(nullptr);
    delete captureFile_.exchange(nullptr);
    delete cutFile_.exchange(nullptr);
    if (FILE* f = sourceFile_.exchange(nullptr)) std::fclose(f);
}

void ConsoleSession::SetListener(SessionListener* listener) {
    listener_.store(listener);
    // The hooks follow the change only while this session is the attached one; otherwise they
    // would be taken from another session.
    if (g_attached.load() == this) g_attachedListener.store(listener);
}

// Call it only after the pointer has been unpublished, or new pins on the old object could keep
// arriving. A thread that holds a pin itself would wait here for ever.
void ConsoleSession::WaitForPins() const {
    while (pins_.load() != 0) sched_yield();
}

// Uses the host's gate when there is one and the session's own mutex otherwise. gate_ must not
// change between EnterGate and LeaveGate, as the release looks at it again.
void ConsoleSession::EnterGate() {
    if (gate_ != nullptr)
        gate_->Enter();
    else
        ownGate_.lock();
}

void ConsoleSession::LeaveGate() {
    if (gate_ != nullptr)
        gate_->Leave();
    else
        ownGate_.unlock();
}

// ---- connection and login ----

LoginStatus ConsoleSession::Connect(const char* host, int port, bool consoleBannerOnly) {
    RMConnInfo_t ci;
    // The zeroed structure supplies the terminator that the copy of the host name leaves out; the
    // length check keeps one byte free for it.
    std::memset(&ci, 0, sizeof ci);
    if (host == nullptr || std::strlen(host) >= sizeof ci.ip) return LoginStatus::kBadArgument;
    std::memcpy(ci.ip, host, std::strlen(host));
    ci.port = port;

    RMConnection* c = new RMConnection();
    RFBProtocol* p = static_cast<RFBProtocol*>(c->ConnGetProctocl());
    p->consoleBannerOnly = consoleBannerOnly;
    p->stream = new NtwStream(ci.ip, ci.port);  // published with the connection, connected below
    // Pinned while the handshake runs: a Close from another thread wakes it and waits.
    pins_.fetch_add(1);
    // The old connection is retired instead of deleted because another thread may still have it
    // pinned. Retired connections stay allocated until Close.
    if (RMConnection* old = connection_.exchange(c)) {
        std::lock_guard<std::mutex> hold(retiredLock_);
        retired_.push_back(old);
    }
    LoginStatus status;
    std::memset(refusal_, 0, sizeof refusal_);
    try {
        // A handshake that fails without throwing is judged by how far it came: no stage means
        // unreachable, connected means that something other than a console answered, and a later
        // stage means a refusal.
        if (p->HandShake())
            status = LoginStatus::kOk;
        else
            status = p->handshakeStage == RMProtocol::kStageNone        ? LoginStatus::kUnreachable
                     : p->handshakeStage == RMProtocol::kStageConnected ? LoginStatus::kNotConsole
                                                                        : LoginStatus::kRejected;
    } catch (const ErrMsg& e) {
        status = FromError(e);
    }
    // The last byte is left out of the copy and stays zero from the memset above, so the text is
    // always terminated. The copy has to precede the unpinning, since p belongs to c.
    if (status == LoginStatus::kRejected) std::memcpy(refusal_, p->refusal, sizeof refusal_ - 1);
    pins_.fetch_sub(1);  // c may be gone from here on
    return status;
}

LoginStatus ConsoleSession::Login(const char* user, const char* password) {
    if (user == nullptr || password == nullptr) return LoginStatus::kBadArgument;
    // The other overload takes byte counts, so it can also carry texts that are not terminated.
    return Login(user, std::strlen(user), password, std::strlen(password));
}

LoginStatus ConsoleSession::Login(const char* user, size_t userBytes, const char* password, size_t passwordBytes) {
    // Held for the whole exchange, so a Close from another thread can shut the socket but cannot
    // delete the connection underneath it.
    Pin pin(*this);
    RMConnection* c = pin.connection();
    if (c == nullptr || c->ConnGetProctocl() == nullptr || c->ConnGetProctocl()->stream == nullptr)
        return LoginStatus::kNotConnected;
    if (user == nullptr || password == nullptr) return LoginStatus::kBadArgument;

    Userinfo_t ui;
    // Shorter texts are padded by these zeros: a name of 5 bytes is followed by 19 zero bytes in
    // its field of 24.
    std::memset(&ui, 0, sizeof ui);
    // Sent as exactly 24 bytes each: longer texts are cut, as the field allows no more.
    std::memcpy(ui.userName, user, std::min(userBytes, sizeof ui.userName));
    std::memcpy(ui.passwd, password, std::min(passwordBytes, sizeof ui.passwd));
    LoginStatus status;
    std::memset(refusal_, 0, sizeof refusal_);
    try {
        status = c->ConnGetProctocl()->Authenticate(ui) ? LoginStatus::kOk : LoginStatus::kRefused;
    } catch (const ErrMsg& e) {
        status = FromError(e);
    }
    if (status == LoginStatus::kRefused) std::memcpy(refusal_, c->ConnGetProctocl()->refusal, sizeof refusal_ - 1);
    // Unlike a plain memset on a variable about to go out of scope, this wipe of the password may
    // not be optimised away. It is reached after an ErrMsg too, as that is caught above.
    explicit_bzero(&ui, sizeof ui);
    return status;
}

bool ConsoleSession::Attach(const SessionBuffers& buffers) {
    // The old desktop goes first because it decodes into the old buffers. This waits for all pins,
    // so Attach must not be called by a thread that holds one, such as from a listener callback
    // inside Step.
    DropDesktop();

    // A private session leaves the process-wide hooks with whichever session had them.
    if (!private_) {
        g_hostCallbacks.getQuickCursor = HookQuickCursor;
        g_hostCallbacks.getScreenUILangConfig = HookLanguage;
        g_hostCallbacks.privilegeControl = HookPrivilege;
        g_hostCallbacks.SetThreadNormaleStart = HookNormalStart;
        g_attached.store(this);
        g_attachedListener.store(listener_.load());
    }

    if (SessionListener* l = listener_.load()) l->OnViewerConfig(g_session_id, g_config);

    // The new buffers hold nothing decoded yet; the next finished frame resets the coverage and
    // starts counting from there.
    screenDecoded_ = false;
    coverageStale_ = true;
    buffers_ = buffers;
    // A missing buffer gets size 0, whatever size the caller passed with it.
    if (buffers_.frame == nullptr) buffers_.frameBytes = 0;
    if (buffers_.cursor == nullptr) buffers_.cursorBytes = 0;

    // Without a usable connection the result is false, but the old desktop is already gone and the
    // hooks already point here.
    RMConnection* conn = connection_.load();
    if (conn == nullptr || conn->ConnGetProctocl() == nullptr || conn->ConnGetProctocl()->stream == nullptr)
        return false;
    RMDesktop* d = new RMDesktop(conn->ConnGetProctocl());
    static_cast<RFBScreen*>(d->screen)->ownDecoder = private_;
    static_cast<RFBScreen*>(d->screen)->ScreenSetFrameBuffSized(buffers_.frame, buffers_.frameBytes, buffers_.cursor,
                                                                buffers_.cursorBytes);
    d->keyboard->KeyboardSetType(KeyTypeInfo_t{});
    // Published last, so that a pin on another thread sees either no desktop or one with its
    // buffers and keyboard set up.
    desktop_.store(d);
    return true;
}

LoginStatus ConsoleSession::Open(const char* host, int port, const char* user, const char* password,
                                 const SessionBuffers& buffers) {
    LoginStatus s = Connect(host, port, true);
    if (s != LoginStatus::kOk) return s;
    s = Login(user, password);
    // After a failed login the connection stays published, so Login can be tried again; Close or
    // the next Connect takes it away.
    if (s != LoginStatus::kOk) return s;
    Attach(buffers);
    return LoginStatus::kOk;
}

void ConsoleSession::AdoptStream(StreamSocket* socket, const SessionBuffers& buffers, bool privateSession) {
    // Has to be set before Attach, which reads it to decide on the hooks and on a decoder of the
    // screen's own.
    private_ = privateSession;
    RMConnection* c = new RMConnection();
    c->protocol->stream = new NtwStream(socket);
    Adopt(c, nullptr);
    Attach(buffers);
}

void ConsoleSession::Adopt(RMConnection* connection, RMDesktop* desktop) {
    // The session takes over whatever is passed in and deletes it in Close or when it is replaced;
    // a null argument leaves the present object alone.
    if (connection != nullptr) {
        if (RMConnection* old = connection_.exchange(connection)) {
            std::lock_guard<std::mutex> hold(retiredLock_);
            retired_.push_back(old);
        }
    }
    if (desktop != nullptr) {
        DropDesktop();
        desktop_.store(desktop);
    }
}

void ConsoleSession::Close() {
    // The exchanges give each object to a single caller, so two concurrent calls cannot delete it
    // twice. The second one finds nothing and may return while the first is still waiting.
    RMDesktop* d = desktop_.exchange(nullptr);
    RMConnection* c = connection_.exchange(nullptr);
    std::vector<RMConnection*> retired;
    {
        std::lock_guard<std::mutex> hold(retiredLock_);
        retired.swap(retired_);
    }
    if (d == nullptr && c == nullptr && retired.empty()) return;

    // May run many times, as shutting down a socket that is already shut does no harm.
    auto wake = [&] {
        ShutdownSocket(c);
        for (RMConnection* r : retired) ShutdownSocket(r);
    };
    wake();
    // A handshake may open its socket after the first wake-up (its TCP connect cannot be
    // woken): wake again until all have left, sleeping between tries once it takes long.
    for (unsigned i = 1; pins_.load() != 0; i++) {
        // The first 1023 rounds only yield, which covers a pin held briefly; from round 1024 on,
        // each one wakes the sockets again and sleeps for a millisecond.
        if (i < 1024) {
            sched_yield();
            continue;
        }
        wake();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // The desktop goes before the connection because it was built on that connection's protocol.
    delete d;
    delete c;
    for (RMConnection* r : retired) delete r;
}

// Unlike Close, this does not wake a blocked reader: it lasts until the running Step has returned.
// The connection stays open for the next desktop.
void ConsoleSession::DropDesktop() {
    RMDesktop* d = desktop_.exchange(nullptr);
    if (d == nullptr) return;
    WaitForPins();
    delete d;
}

// ---- frame loop ----

int ConsoleSession::ChooseIncremental(bool negativeGuard, bool throughGate) {
    if (throughGate) EnterGate();
    // A cleared flag is good for one full request, as the exchange sets it again: after Refresh
    // the next call returns 0 and the one after it 1.
    int incremental = incrementalNext_.exchange(true) ? 1 : 0;
    if (negativeGuard && (scinfo_.width < 0 || scinfo_.height < 0)) incremental = 0;
    if (throughGate) LeaveGate();
    return incremental;
}

// The request step of FinishFrame, made while the frame is still being decoded. Only for
// a frame whose finish would not change what the request is: same resolution, no whole
// frames forced, no recording to start.
void ConsoleSession::RequestAhead(RMScreen* screen, int width, int height) {
    // Returning here leaves sentAhead_ false, and FinishFrame then makes the request in the usual
    // way.
    if (width != scinfo_.width || height != scinfo_.height || fullFramesLeft_ > 0 ||
        capture_.load() == Capture::kArmed || holdRequests_.load() || cutFile_.load() != nullptr)
        return;
    // Not through the gate: this runs under the screen's lock, and a host may hold the
    // gate's monitor while it asks the screen for its level. incrementalNext_ is atomic either way.
    scinfo_.incremental = ChooseIncremental(true, false);
    // Counts the request as FinishFrame would. The value is already zero or less here, since a
    // positive count has returned above.
    fullFramesLeft_--;
    // Set before the send, so that a request that fails is reported by FinishFrame and not sent a
    // second time.
    sentAhead_ = true;
    try {
        screen->ScreenUpdate(scinfo_);
    } catch (const ErrMsg& e) {
        aheadFailed_ = e;  // the decode goes on; the frame's finish reports it
    }
}

void ConsoleSession::ReportBlocks(const UpdateBlock* blocks, int n, bool fullUpdate) {
    SessionListener* l = listener_.load();
    if (l == nullptr) return;
    // The listener chooses the form. Merged rectangles are reported only if there are some, while
    // raw blocks are passed on even when n is 0. rects_ is reused for the next frame, so a
    // listener has to copy what it wants to keep.
    if (l->WantsChangedRects()) {
        MergeBlocks(blocks, n, scinfo_.width, scinfo_.height, fullUpdate, rects_);
        if (!rects_.empty()) l->OnChangedRects(rects_.data(), int(rects_.size()));
    } else {
        l->OnChangedBlocks(blocks, n, fullUpdate);
    }
}

void ConsoleSession::FinishFrame(RMDesktop* d, RMConnection* c, bool negativeGuard) {
    RMScreen* screen = d->screen;
    RMProtocol* proto = c->ConnGetProctocl();
    SessionListener* l = listener_.load();

    // Every field is read from a fresh fetch; the first one performs a deferred decode.
    if (screen->ScreenGetInfo().width != scinfo_.width || screen->ScreenGetInfo().height != scinfo_.height) {
        // The new size is stored before the listener hears of it, so a Layout call from
        // OnResolution already returns it.
        resolutionEncoding_ = int(screen->ScreenGetInfo().encoding);
        scinfo_.width = screen->ScreenGetInfo().width;
        scinfo_.height = screen->ScreenGetInfo().height;
        if (l != nullptr) l->OnResolution(scinfo_.width, scinfo_.height);
        incrementalNext_ = false;
        // Requests go out full while the count runs from 15 down to 1, which makes 15 of them;
        // RequestAhead stays out of the way during that time.
        fullFramesLeft_ = kFullFramesAfterResize;
        coverageStale_ = true;
    }

    ScreenInfo_t info = screen->ScreenGetInfo();
    int n = int(info.blocks.count);
    // Brought into 0..kMaxUpdateBlocks before it is used as the length of the block array.
    if (n > int(kMaxUpdateBlocks)) n = int(kMaxUpdateBlocks);
    if (n < 0) n = 0;
    ReportBlocks(info.blocks.rects, n, fullFramesLeft_ > 0);
    // The exchange consumes the mark, so the coverage restarts once per change. Sizes can be
    // negative here, and the area to cover is taken from their absolute values.
    if (coverageStale_.exchange(false)) {
        coverage_.Reset(scinfo_.width < 0 ? -scinfo_.width : scinfo_.width,
                        scinfo_.height < 0 ? -scinfo_.height : scinfo_.height);
    }
    coverage_.Add(info.blocks.rects, n);
    // Describes all blocks added since the last reset, so a screen may become complete through
    // several partial updates.
    screenDecoded_ = coverage_.Complete();

    count_.fetch_add(1);

    // A playback file has nobody to send requests to. Pending changes of the recording state wait
    // as well, until frames come from the network again.
    if (source_.load() != Source::kNetwork) return;

    if (sentAhead_) {
        // A recording armed meanwhile starts at a frame whose request is made here, so
        // that its first record still answers a full request.
        sentAhead_ = false;
        if (aheadFailed_) {
            // Copied and cleared before the throw, so the failure of one request is reported for
            // one frame only.
            ErrMsg e = *aheadFailed_;
            aheadFailed_.reset();
            throw e;
        }
    } else {
        // The frame just finished is not recorded. The flags are set now and the request below is
        // made full, so the recording opens with a whole picture.
        if (capture_.load() == Capture::kArmed) {
            capture_ = Capture::kRecording;
            proto->recordFlags |= RMProtocol::kRecordUpdates;
            proto->captureFile = captureFile_.load();
            incrementalNext_ = false;
            delete cutFile_.exchange(nullptr);  // a cut that came after the last stop
        } else if (capture_.load() == Capture::kRecording && cutFile_.load() != nullptr) {
            // Every update so far is in the old file; the answer to this full request
            // opens the new one.
            CaptureFile* next = cutFile_.exchange(nullptr);
            // The protocol is pointed at the new file before the old one is deleted, so it never
            // holds a pointer to a freed file.
            proto->captureFile = next;
            delete captureFile_.exchange(next);
            incrementalNext_ = false;
        }

        // While requests are held, the one-shot full flag and the count of full frames are left as
        // they are and apply once requests resume.
        if (!holdRequests_.load()) {
            // Called even if the next line overrides its answer, which uses up a pending full
            // request that the forced full frame satisfies anyway.
            scinfo_.incremental = ChooseIncremental(negativeGuard);
            if (fullFramesLeft_ >= 1) scinfo_.incremental = 0;
            fullFramesLeft_--;

            screen->ScreenUpdate(scinfo_);
        }
    }
    screen->GeFrontGround();

    // Stopping is carried out here, between two messages on the frame thread, so no record is
    // being written when the file is deleted. The protocol lets go of it first.
    if (capture_.load() == Capture::kStopping) {
        proto->recordFlags &= ~RMProtocol::kRecordUpdates;
        proto->captureFile = nullptr;
        delete captureFile_.exchange(nullptr);
        delete cutFile_.exchange(nullptr);
        capture_ = Capture::kIdle;
    }
}

int ConsoleSession::Step(int* messageType, bool* deferred) {
    // The results are 0 for a finished update, -1 for an error, a missing session or a message
    // that is no decoded update, and the raw handler result when deferred is set. messageType
    // tells an ordinary other message from a failure.
    if (deferred != nullptr) *deferred = false;
    Pin g(*this);
    RMDesktop* d = g.desktop();
    RMConnection* c = g.connection();
    if (d == nullptr || c == nullptr) return -1;
    RMProtocol* proto = c->ConnGetProctocl();

    try {
        // Other calls only leave a mark; the sync itself is sent from the frame loop, once per
        // mark.
        if (mouseSyncPending_.exchange(false)) d->mouse->MouseSync();

        // Held only while the message is read: an unload waits for it, and callbacks run
        // after it is released (a host may unload from one).
        std::unique_lock<std::mutex> playing(sourceLock_, std::defer_lock);
        // The source is tested again under the lock, because an unload can slip in between the
        // first test and the locking. In that case this step reads from the network.
        if (source_.load() == Source::kPlayback) {
            playing.lock();
            if (source_.load() != Source::kPlayback || sourceFile_.load() == nullptr)
                playing.unlock();  // unloaded meanwhile
        }
        if (playing.owns_lock()) {
            FILE* src = sourceFile_.load();
            if (playback_.load() == Playback::kRewind) {
                std::rewind(src);
                playback_ = Playback::kPlaying;
            }
            proto->sourceFile = src;
            proto->streamSource = RMProtocol::kSourcePlayback;
        } else {
            proto->streamSource = RMProtocol::kSourceNetwork;
        }

        // Clears what an earlier step may have left behind, so FinishFrame sees only a request
        // made during this message.
        sentAhead_ = false;
        aheadFailed_.reset();
        // The callback runs inside ProtocolHandler below. It captures the raw screen pointer,
        // which the pin keeps alive, and it is removed whenever this step does not qualify.
        auto* screen = static_cast<RFBScreen*>(d->screen);
        if (requestAhead_.load() && !playing.owns_lock() && source_.load() == Source::kNetwork)
            screen->payloadIn = [this, screen](int w, int h) { RequestAhead(screen, w, h); };
        else
            screen->payloadIn = nullptr;

        int r = proto->ProtocolHandler();
        if (playing.owns_lock()) playing.unlock();
        // Both results go through FinishFrame, so the next frame is requested even after an update
        // that was not decoded; only the return value differs.
        const bool update = r == RMProtocol::kUpdateDecoded || r == RMProtocol::kUpdateNotDecoded;
        if (messageType != nullptr) *messageType = update ? int(wire::kFramebufferUpdate) : r;
        if (r == wire::kKeepAlive) {
            if (SessionListener* l = listener_.load()) l->OnKeepAlive();
        }

        // The state word is ignored while records are being replayed, so those frames are finished
        // right here.
        if (!(playback_.load() == Playback::kPlaying && replayRecords_.load())) {
            if (StateWordDefers(d->screen->GeFrontGround())) {
                if (deferred != nullptr) *deferred = true;
                return r;
            }
        }
        if (!update) return -1;
        FinishFrame(d, c, true);
        return r == RMProtocol::kUpdateNotDecoded ? -1 : 0;
    } catch (const ErrMsg& e) {
        // The end of a playback file: replay of records stops.
        if (e.code == errcode::kEndOfPlayback) replayRecords_ = false;
        // The playback lock has already been released by leaving the try block, but the pin is
        // still held: a listener must not call Close from here.
        if (SessionListener* l = listener_.load()) l->OnFrameLoopError(FrameCall::kStep, e.code, e.text);
        return -1;
    }
}

int ConsoleSession::FinishDeferred(int status) {
    // A new pin, as the one from Step is gone: the session may have been closed in between, and
    // then there is nothing to finish.
    Pin g(*this);
    RMDesktop* d = g.desktop();
    RMConnection* c = g.connection();
    if (d == nullptr || c == nullptr) return -1;
    try {
        FinishFrame(d, c, false);
    } catch (const ErrMsg& e) {
        if (SessionListener* l = listener_.load()) l->OnFrameLoopError(FrameCall::kFinish, e.code, e.text);
        return -1;
    }
    // status is the value Step returned. A -1 is passed on even though the frame was finished
    // without an error.
    return status == -1 ? -1 : 0;
}

int ConsoleSession::StepAndFinish(int* messageType) {
    bool deferred = false;
    int r = Step(messageType, &deferred);
    return deferred ? FinishDeferred(r) : r;
}

void ConsoleSession::RequestUpdate() {
    Pin g(*this);
    RMDesktop* d = g.desktop();
    if (d == nullptr) return;
    try {
        // Uses up a pending full request but leaves the count of full frames after a resize
        // untouched.
        scinfo_.incremental = ChooseIncremental(false);
        d->screen->ScreenUpdate(scinfo_);
        d->screen->GeFrontGround();
    } catch (const ErrMsg& e) {
        if (SessionListener* l = listener_.load()) l->OnFrameLoopError(FrameCall::kRequest, e.code, e.text);
    }
}

int ConsoleSession::WaitForMessage(int timeoutMs, int wakeFd) {
    // Held during the whole poll, so Close has to wait for it; the shutdown in Close makes the
    // socket readable and ends the wait.
    Pin g(*this);
    RMConnection* c = g.connection();
    if (c == nullptr || c->protocol == nullptr || c->protocol->stream == nullptr) return -1;
    TcpSocket* s = dynamic_cast<TcpSocket*>(c->protocol->stream->streamSocket);
    int fd = s != nullptr ? s->sockfd.load() : -1;
    if (fd < 0) return -1;
    pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    // A negative wakeFd is left out of the poll. If only wakeFd becomes ready the result is 0, as
    // for a timeout, and since it is not read here the caller has to drain it.
    int r = ::poll(p, wakeFd >= 0 ? 2 : 1, timeoutMs);
    if (r < 0) return errno == EINTR ? 0 : -1;
    // A closed or failed socket is readable too: the Step that follows reports it.
    return r > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR)) ? 1 : 0;
}

void ConsoleSession::Refresh() {
    // The flag is cleared inside the gate that ChooseIncremental normally uses, so a host can
    // order a refresh against the choice of a request.
    EnterGate();
    incrementalNext_ = false;
    LeaveGate();
}

Outcome ConsoleSession::SetVideoQuality(int level, int mode) {
    Outcome o = Done(1);
    {
        Pin g(*this);
        RMDesktop* d = g.desktop();
        if (d == nullptr) {
            o.status = Outcome::kNoSession;
            o.value = 0;
        } else {
            try {
                // The present settings are read first and only level and mode changed, so the
                // other fields go back as they were.
                ScreenInfo_t info = d->screen->ScreenGetInfo();
                info.level = uint32_t(level);
                info.mode = uint32_t(mode);
                d->screen->ScreenSetInfo(info);
            } catch (const ErrMsg& e) {
                o = Failed(e);
            }
        }
    }
    // Runs after the pin has been dropped at the end of the block, and also when setting the
    // quality failed, so the next request is full in either case.
    Refresh();
    return o;
}

unsigned char* ConsoleSession::FramePixels() const { return buffers_.frame; }

ConsoleSession::DecodeTimes ConsoleSession::Times() {
    DecodeTimes t;
    Pin g(*this);
    if (RMDesktop* d = g.desktop()) {
        RFBScreen::DecodeTimes s = static_cast<RFBScreen*>(d->screen)->Times();
        t.decodeNs = s.decodeNs, t.readNs = s.readNs, t.decodes = s.decodes;
    }
    return t;
}

FrameLayout ConsoleSession::Layout() {
    FrameLayout f;
    // The sign is dropped for the caller: a stored width of -800 is reported as 800.
    f.width = scinfo_.width < 0 ? -scinfo_.width : scinfo_.width;
    f.height = scinfo_.height < 0 ? -scinfo_.height : scinfo_.height;
    f.encoding = uint32_t(resolutionEncoding_.load());
    Pin g(*this);
    if (RMDesktop* d = g.desktop()) {
        auto* screen = static_cast<RFBScreen*>(d->screen);
        f.rowStride = size_t(screen->FrameRowStride());
        // The size is announced only when it changes, also across sessions; the encoding of
        // the pixels is that of the latest update.
        if (uint32_t e = screen->FrameEncoding(); FindEncoding(e) != nullptr) f.encoding = e;
    }
    // Looked up last, for whichever encoding was settled on above; an unknown encoding leaves the
    // default order.
    if (const EncodingInfo* e = FindEncoding(f.encoding)) f.order = e->order;
    return f;
}

bool ConsoleSession::UseSecondFrame(unsigned char* frame, size_t bytes) {
    Pin g(*this);
    RMDesktop* d = g.desktop();
    // Applies to the screen of the present desktop. Attach builds a new desktop and does not
    // repeat this call, so a host has to make it again.
    return d != nullptr && static_cast<RFBScreen*>(d->screen)->ScreenSetSecondFrame(frame, bytes);
}

int ConsoleSession::FrontFrame() {
    Pin g(*this);
    RMDesktop* d = g.desktop();
    // -1 stands for no desktop.
    return d != nullptr ? static_cast<RFBScreen*>(d->screen)->FrontFrame() : -1;
}

bool ConsoleSession::UseDisplayFrames(unsigned char* base, size_t bytesEach, int count) {
    Pin g(*this);
    RMDesktop* d = g.desktop();
    // As with the second frame, this has to be repeated after each Attach.
    return d != nullptr && static_cast<RFBScreen*>(d->screen)->ScreenSetDisplayFrames(base, bytesEach, count);
}

void ConsoleSession::ChooseDisplayFrame(int index) {
    Pin g(*this);
    if (RMDesktop* d = g.desktop()) static_cast<RFBScreen*>(d->screen)->ChooseDisplayFrame(index);
}

int ConsoleSession::DisplayFront() {
    Pin g(*this);
    RMDesktop* d = g.desktop();
    return d != nullptr ? static_cast<RFBScreen*>(d->screen)->DisplayFront() : -1;
}

// ---- input and controls ----

template <class Op>
Outcome ConsoleSession::WithDesktop(Op op) {
    try {
        // The pin lives inside the try block and covers the whole operation; a missing desktop
        // gives a default Outcome, not a failure.
        Pin g(*this);
        RMDesktop* d = g.desktop();
        if (d == nullptr) return Outcome{};
        return Done(op(d));
    } catch (const ErrMsg& e) {
        return Failed(e);
    }
}

template <class Op>
Outcome ConsoleSession::WithProtocol(Op op) {
    try {
        Pin g(*this);
        RMConnection* c = g.connection();
        // A desktop is required although only the protocol is used, so nothing is sent between
        // Login and Attach.
        if (c == nullptr || g.desktop() == nullptr) return Outcome{};
        RMProtocol* p = c->ConnGetProctocl();
        if (p == nullptr) return Outcome{};
        return Done(op(p));
    } catch (const ErrMsg& e) {
        return Failed(e);
    }
}

Outcome ConsoleSession::SendKey(int usage, bool down) {
    try {
        Pin g(*this);
        RMDesktop* d = g.desktop();
        if (d == nullptr || d->keyboard == nullptr) return Outcome{};
        // One call carries one transition: a key stroke takes a call with down set and a second
        // one without it.
        KeyInfo_t k = {0, usage, 0, down ? 1 : 0, 0, 0, 0};
        return Done(d->keyboard->KeyboardAction(k) ? 1 : 0);
    } catch (const ErrMsg& e) {
        return Failed(e);
    }
}

Outcome ConsoleSession::SendPointer(int x, int y, int buttons, int wheel) {
    try {
        Pin g(*this);
        RMDesktop* d = g.desktop();
        if (d == nullptr || d->mouse == nullptr) return Outcome{};
        return Done(d->mouse->MouseAction(MouseInfo_t{x, y, buttons, wheel}) ? 1 : 0);
    } catch (const ErrMsg& e) {
        return Failed(e);
    }
}

Outcome ConsoleSession::MouseMode() {
    // A desktop without a mouse also answers 0, with status kDone.
    return WithDesktop([](RMDesktop* d) { return d->mouse ? int(d->mouse->MouseGetPT().mode) : 0; });
}

Outcome ConsoleSession::SetMouseMode(int mode) {
    return WithDesktop([mode](RMDesktop* d) {
        if (d->mouse == nullptr) return 0;
        // Read, changed and written back, so the other pointer settings are kept.
        PTerInfo_t p = d->mouse->MouseGetPT();
        p.mode = unsigned(mode);
        d->mouse->MouseSetPT(p);
        return 1;
    });
}

Outcome ConsoleSession::SendPower(PowerAction action) {
    return WithDesktop([action](RMDesktop* d) {
        return d->screen && d->screen->SetPowerOnOff(static_cast<unsigned char>(action)) ? 1 : 0;
    });
}

Outcome ConsoleSession::PowerStatus() {
    // Reads the power field of the pointer record and sends no query. 0 also stands for a missing
    // mouse; PowerStatusAnswered reports the valid flag of the same record.
    return WithDesktop([](RMDesktop* d) { return d->mouse ? int(d->mouse->MouseGetPT().power) : 0; });
}

Outcome ConsoleSession::PowerStatusAnswered() {
    return WithDesktop([](RMDesktop* d) { return d->mouse && d->mouse->MouseGetPT().valid ? 1 : 0; });
}

Outcome ConsoleSession::HotPlug() {
    return WithDesktop([](RMDesktop* d) { return d->mouse && d->mouse->MouseHotPlug() ? 1 : 0; });
}

Outcome ConsoleSession::UpdateInfo() {
    return WithDesktop([](RMDesktop* d) { return d->mouse && d->mouse->MouseUpdateInfo() ? 1 : 0; });
}

Outcome ConsoleSession::SendKeepAliveAck() {
    return WithProtocol([](RMProtocol* p) { return p->ProcAlive(true) ? 1 : 0; });
}

Outcome ConsoleSession::SetQos(int a, int b, int c) {
    return WithProtocol([a, b, c](RMProtocol* p) { return p->ProcQos(a, b, c) ? 1 : 0; });
}

Outcome ConsoleSession::SetLanguage(int first, int second) {
    return WithProtocol([first, second](RMProtocol* p) { return p->ProcSetScreenUI(first, second) ? 1 : 0; });
}

Outcome ConsoleSession::RequestLanguage() {
    return WithProtocol([](RMProtocol* p) { return p->ProcGetScreenUI(); });
}

Outcome ConsoleSession::SendPrivilegeRequest(int kind, const unsigned char* data64) {
    unsigned char block[wire::kPrivilegeRequestData] = {};
    // A non-null data64 must hold at least kPrivilegeRequestData bytes; without it a block of
    // zeros is sent. The lambda may take the block by reference because WithDesktop runs it before
    // returning.
    if (data64 != nullptr) std::memcpy(block, data64, sizeof block);
    return WithDesktop(
        [kind, &block](RMDesktop* d) { return d->privilege && d->privilege->SendKickRequest(kind, block) ? 1 : 0; });
}

Outcome ConsoleSession::ScreenLevel() {
    // Fetches the screen info, which can perform a deferred decode; an ErrMsg from it becomes a
    // failed Outcome.
    return WithDesktop([](RMDesktop* d) { return d->screen ? int(d->screen->ScreenGetInfo().level) : 0; });
}

Outcome ConsoleSession::ScreenMode() {
    return WithDesktop([](RMDesktop* d) { return d->screen ? int(d->screen->ScreenGetInfo().mode) : 0; });
}

}  // namespace corvane
