// Finds and opens the SDK's modules.

#include <platform/SdkModule.h>

#include <yx/Log.h>

#include <dlfcn.h>

#include <string_view>
#include <utility>

namespace yx::platform {

std::vector<std::filesystem::path> sdkModuleCandidates(const char* fileName) {
    std::vector<std::filesystem::path> paths;
    Dl_info info{};
    std::string holder;
    if (dladdr(reinterpret_cast<void*>(&sdkModuleCandidates), &info) != 0 && info.dli_fname &&
        *info.dli_fname)
        holder = info.dli_fname;
    std::error_code ec;
    if (holder.empty() || holder.find('/') == std::string::npos)
        holder = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (!holder.empty()) paths.push_back(std::filesystem::path(holder).parent_path() / fileName);
#ifdef YX_MODULE_BUILD_DIR
    if (std::string_view(std::filesystem::path(holder).filename().c_str()).rfind("libyxsdk", 0) !=
        0)
        paths.push_back(std::filesystem::path(YX_MODULE_BUILD_DIR) / fileName);
#endif
    return paths;
}

void* openSdkModule(const std::filesystem::path& path, const char* symbol, std::string* error) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        if (error) *error = why ? why : path.string() + " cannot be opened";
        return nullptr;
    }
    void* entry = dlsym(handle, symbol);
    if (!entry) {
        if (error) *error = path.string() + " has no " + symbol;
        dlclose(handle);
    }
    // Else kept open for as long as what it gives, that is for the process.
    return entry;
}

SdkModuleLoader::SdkModuleLoader(std::vector<std::filesystem::path> candidates, Open open,
                                 std::string failure)
    : candidates_(std::move(candidates)), open_(std::move(open)), failure_(std::move(failure)) {}

void* SdkModuleLoader::get() {
    std::call_once(once_, [this] {
        std::string errors;
        for (const auto& path : candidates_) {
            std::error_code ec;
            std::string error;
            if (!std::filesystem::exists(path, ec)) {
                error = path.string() + " is missing";
            } else if (void* module = open_(path, &error)) {
                module_ = module;
                return;
            }
            errors += (errors.empty() ? "" : "; ") + error;
        }
        YX_LOG("%s (%s)", failure_.c_str(), errors.empty() ? "no place to look" : errors.c_str());
    });
    return module_;
}

}  // namespace yx::platform
