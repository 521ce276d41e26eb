#pragma once
// What a call tells of its media beyond the host's notifications, for the
// SDK's own measuring tools and tests (a host may observe it, but it is not
// part of what a host is told).

// Posted once per peer connection, on the engine thread, when the far end's
// first decoded audio reaches the call's playout (or its kept audio, with
// YXCallEngineOptions::keepReceivedAudio): the moment the user can first hear
// the far end. Object: the call; kQZCallSession: its id.
inline constexpr char kYXCallReceivingAudioNotification[] = "CallReceivingAudioNotification";
