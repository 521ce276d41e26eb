// A host that found libyxsdk.so through a relative path (it is started with
// LD_LIBRARY_PATH=lib): it changes folder to argv[1], then asks for what the
// SDK's modules do (an image written to argv[2], a number checked). Exits 0
// when the image was written, 1 when not, 2 when misused.

#include <ARDUtilities.h>
#include <YXContactStore.h>

#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3 || chdir(argv[1]) != 0) return 2;
    ARDImage image;
    image.width = 1;
    image.height = 1;
    image.rgba = {1, 2, 3, 255};
    CGImageWriteToFile(&image, argv[2]);
    (void)YXContactStore::isValidPhoneNumber_defaultRegion("+442070313000", "GB");
    return access(argv[2], F_OK) == 0 ? 0 : 1;
}
