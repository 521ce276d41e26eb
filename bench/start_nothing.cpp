// A host program that does nothing: built once plain and once linked against
// libyxsdk.so, so that start_bench can set what loading the library (and the
// libraries it needs) costs a process before main beside a bare start.

#if defined(YX_START_WITH_SDK)
#include <YXClient.h>
#endif

int main(int argc, char**) {
#if defined(YX_START_WITH_SDK)
    // Never true: the call only makes the library a real dependency.
    if (argc > 1000) return YXClient::sharedInstance().getClientState();
#endif
    return argc > 1000 ? 1 : 0;
}
