#pragma once
#include <atomic>

#include "protocol/RMProtocol.h"

// 1 while a playback file that screenRecordingUnload let go is still open: the frame loop
// may be reading it, so only the frame-loop thread closes it (ClosePendingPlayback).
// A new load is refused until then.
extern std::atomic<int> playbackUnloadRequest;

// Frame-loop thread only, at the start of runImage, before any socket read: closes the
// playback file handed over by screenRecordingUnload and forgets it in the protocol
// object (may be null).
void ClosePendingPlayback(RMProtocol* protocol);
