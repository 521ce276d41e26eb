// Anchor object for the shared SDK library; the code comes from the folder libraries.
#include <YXVersion.h>

#define YX_TEXT(x) #x
#define YX_VERSION_TEXT(a, b, c) YX_TEXT(a) "." YX_TEXT(b) "." YX_TEXT(c)

extern "C" const char* yxsdk_version() {
    return YX_VERSION_TEXT(YXSDK_VERSION_MAJOR, YXSDK_VERSION_MINOR, YXSDK_VERSION_PATCH);
}
