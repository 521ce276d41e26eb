// Anchor object for the shared SDK library; the code comes from the folder libraries.
extern "C" const char* yxsdk_version() {
    return "0.1.0";
}
