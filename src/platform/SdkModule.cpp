// Finds and opens the SDK's modules.

#include <platform/SdkModule.h>

#include <yx/Log.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>

// A program of this build tree linking the static libraries also finds the
// modules where the build puts them: the build's output folder comes from an
// object linked into those programs only (src/platform/CMakeLists.txt). The
// shipped library has no definition, so this is null there.
extern "C" [[gnu::weak, gnu::visibility("hidden")]] const char* yx_module_build_folder();

namespace yx::platform {
namespace {

// The path the file holding `address` is mapped from, as /proc/self/maps gives
// it (the kernel's, absolute, whatever path the loader was given); empty when
// no mapping holds it.
std::string mappedFileOf(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        unsigned long long start = 0, end = 0;
        int pathAt = 0;
        // start-end perms offset dev inode path
        if (std::sscanf(line.c_str(), "%llx-%llx %*s %*s %*s %*s %n", &start, &end, &pathAt) < 2 ||
            at < start || at >= end || pathAt <= 0)
            continue;
        std::string path = line.substr(static_cast<std::size_t>(pathAt));
        // A file removed since it was mapped is no folder to look in.
        if (path.empty() || path.front() != '/' || path.ends_with(" (deleted)")) return {};
        return path;
    }
    return {};
}

std::filesystem::path findCodeFolder() {
    std::string file = mappedFileOf(reinterpret_cast<const void*>(&sdkCodeFolder));
    // A program whose maps cannot be read: its own file, never argv[0].
    std::error_code ec;
    if (file.empty()) file = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (file.empty() || file.front() != '/') return {};
    const auto canonical = std::filesystem::canonical(file, ec);
    return ec ? std::filesystem::path() : canonical.parent_path();
}

// Read when the file holding this code is loaded (its static initialisers run
// before dlopen() or the program's main() returns), or earlier if asked.
[[maybe_unused]] const std::filesystem::path& folderAtLoad = sdkCodeFolder();

}  // namespace

const std::filesystem::path& sdkCodeFolder() {
    static const std::filesystem::path folder = findCodeFolder();
    return folder;
}

std::vector<std::filesystem::path> sdkModuleCandidates(std::string_view fileName) {
    std::vector<std::filesystem::path> paths;
    if (!sdkCodeFolder().empty()) paths.push_back(sdkCodeFolder() / fileName);
    if (&yx_module_build_folder) {
        if (const char* build = yx_module_build_folder())
            paths.push_back(std::filesystem::path(build) / fileName);
    }
    return paths;
}

namespace detail {

Result<void*> openModuleEntry(const std::filesystem::path& path, const char* symbol) {
    std::error_code ec;
    // dlopen() would resolve a relative path against the working folder, or
    // search the library path for a bare name.
    if (!path.is_absolute()) return failure(path.string() + " is not an absolute path");
    if (!std::filesystem::exists(path, ec)) return failure(path.string() + " is missing");
    // Never closed, not even a library without the entry: what its dependencies
    // registered with GLib or protobuf cannot be unregistered.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        return failure(reason ? reason : path.string() + " cannot be opened");
    }
    if (void* entry = dlsym(handle, symbol)) return entry;
    return failure(path.string() + " has no " + symbol);
}

FirstModule::FirstModule(std::vector<std::filesystem::path> candidates, const char* failure)
    : candidates_(std::move(candidates)), failure_(failure) {}

void* FirstModule::get(Open open) {
    std::call_once(once_, [this, open] {
        std::string errors;
        for (const auto& path : candidates_) {
            Result<void*> module = open(path);
            if (module.ok()) {
                module_ = *module;
                return;
            }
            errors += (errors.empty() ? "" : "; ") + module.message();
        }
        YX_LOG("%s (%s)", failure_, errors.empty() ? "no place to look" : errors.c_str());
    });
    return module_;
}

}  // namespace detail
}  // namespace yx::platform
