// Built into the test programs that run GStreamer's DTLS in their own process
// (the engine's, the tone player's and the telephone gateway's): fast
// unwinding stops at the first frame without a frame pointer, so a leak
// allocated inside libcrypto would show a stack of two frames that no
// suppression of GLib or GStreamer frames can match. The full unwinder sees
// them. It costs a DWARF walk at every allocation (a TLS handshake's
// thousands of them take seconds under ASan), so no other program takes it.
// ASAN_OPTIONS from the environment still add to and override this.

extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
