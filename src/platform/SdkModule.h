#pragma once
// The SDK's modules: libraries of its own with a heavy dependency tree (the
// media codecs, the call engine), installed beside libyxsdk.so and opened on
// first use, so that loading the SDK never loads what they pull in. Each has
// one entry symbol and links no code of the SDK that holds state: what it needs
// of the SDK it is handed when it is opened.

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace yx::platform {

// Where the module `fileName` is looked for: beside the file that holds the
// SDK's code (libyxsdk.so, or a program of this build tree linking the static
// libraries), then, for such a program, in the build's output folder.
std::vector<std::filesystem::path> sdkModuleCandidates(const char* fileName);

// Opens the library at `path` (RTLD_NOW | RTLD_LOCAL) and finds `symbol` in
// it; null (the reason in *error) when either fails. A library once opened is
// never closed: the GLib types its dependencies register cannot be
// unregistered. Opening the same file again finds the same symbol.
void* openSdkModule(const std::filesystem::path& path, const char* symbol, std::string* error);

// Opens the first of its candidates that `open` accepts, on the first call of
// get() only: a failure is logged once (`failure`, then every candidate's
// reason) and every later call answers null at once. Any thread.
class SdkModuleLoader {
  public:
    // Null (the reason in *error) when the file is not the module wanted.
    using Open = std::function<void*(const std::filesystem::path&, std::string* error)>;
    SdkModuleLoader(std::vector<std::filesystem::path> candidates, Open open, std::string failure);
    void* get();

  private:
    const std::vector<std::filesystem::path> candidates_;
    const Open open_;
    const std::string failure_;
    std::once_flag once_;
    void* module_ = nullptr;  // set once, under once_
};

}  // namespace yx::platform
