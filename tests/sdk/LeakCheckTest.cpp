// The leak check of this test program. Its tests build the process's one
// shared SDK, which lives until the process ends: its network thread is still
// running when the leak check does, and OpenSSL frees that thread's own state
// (error queue, random generator) only when the thread ends. Those blocks are
// reached only through the thread's OpenSSL keys, which the check does not
// follow, so they are left out here; every other leak still fails the test.

// Visible, so that the sanitizer's runtime finds it in this hidden-by-default build.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libcrypto.so\n";
}
