// The build's output folder, where a program of this build tree linking the
// static libraries also finds the SDK's modules (platform/SdkModule.cpp).
// Linked into such programs only, never into the shipped library.

extern "C" const char* yx_module_build_folder() {
    return YX_MODULE_BUILD_DIR;
}
