// The one loader of the SDK's modules, for each of them: a file that is
// not the module wanted (missing, named by a relative path, no library, a
// library without the entry, another module, a module of another build) is
// refused with its reason and never called; the loader takes the first
// candidate that is the module and says once why it found none.
//
// And where it looks: only in the absolute folder of the file that holds the
// SDK's code, as that file was mapped when it was loaded. A host that found
// libyxsdk.so through a relative path and then changed folder, or a program
// started under another argv[0], never opens a file of the folder it was led to.

#include <config/KeychainModule.h>
#include <contacts/PhoneModule.h>
#include <platform/HttpModule.h>
#include <platform/MediaModule.h>
#include <rtc/CallModule.h>

#include "support/Capture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace yx::test {
namespace {

namespace fs = std::filesystem;
using platform::openSdkModule;
using platform::SdkModuleLoader;

// The modules as the build makes them.
std::vector<fs::path> builtModules() {
    std::vector<fs::path> out;
    std::stringstream list(YX_SDK_MODULE_FILES);
    for (std::string file; std::getline(list, file, ':');) out.emplace_back(file);
    return out;
}

template <class M>
fs::path builtFile() {
    for (const auto& file : builtModules())
        if (file.filename() == M::kFileName) return file;
    return {};
}

// A module of the build that is not M.
template <class M>
fs::path anotherModule() {
    for (const auto& file : builtModules())
        if (file.filename() != M::kFileName) return file;
    return {};
}

// M as a library of another build would open it.
template <class M>
struct OtherBuild : M {
    static constexpr const char* kIdentity = "yxsdk 0.1.0 000000000000000000000000";
};

// Puts the process in a fresh folder for the object's life.
class InFolder {
  public:
    explicit InFolder(const fs::path& folder) : old_(fs::current_path()) {
        fs::current_path(folder);
    }
    ~InFolder() { fs::current_path(old_); }

  private:
    fs::path old_;
};

template <class M>
class SdkModuleTest : public ::testing::Test {};

using Modules = ::testing::Types<platform::MediaModuleTraits,  //
                                 rtc::CallModuleTraits,        //
                                 phone::PhoneModuleTraits,     //
                                 platform::HttpModuleTraits,   //
                                 KeychainModuleTraits>;
TYPED_TEST_SUITE(SdkModuleTest, Modules);

TYPED_TEST(SdkModuleTest, AFileThatIsNotTheModuleIsRefusedWithItsReason) {
    using M = TypeParam;
    ASSERT_FALSE(builtFile<M>().empty()) << M::kFileName;
    TempDir dir("yx-sdk-module");
    std::ofstream(dir / M::kFileName) << "not a shared object";
    // A module file where a relative name would lead: opening it would leave a mark.
    fs::create_directories(dir / "lib");
    fs::copy_file(YX_PLANTED_MODULE, dir / "lib" / M::kFileName);
    const fs::path marker = dir / "marker";
    setenv("YX_PLANTED_MARKER", marker.c_str(), 1);
    InFolder in(dir.path());

    struct Row {
        const char* what;
        fs::path path;
        std::string reason;
    };
    const Row rows[] = {
        {"missing", dir / "missing" / M::kFileName,
         "missing/" + std::string(M::kFileName) + " is missing"},
        {"no shared object", dir / M::kFileName, std::string(M::kFileName)},
        {"a library without the entry", YX_PLANTED_MODULE, std::string("has no ") + M::kEntry},
        {"another module", anotherModule<M>(), std::string("has no ") + M::kEntry},
    };
    const auto relative = openSdkModule<M>(fs::path("lib") / M::kFileName);
    ASSERT_FALSE(relative.ok());
    EXPECT_NE(relative.message().find("is not an absolute path"), std::string::npos)
        << relative.message();
    EXPECT_FALSE(fs::exists(marker)) << "the relative path was opened";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto opened = openSdkModule<M>(row.path);
        ASSERT_FALSE(opened.ok());
        EXPECT_NE(opened.message().find(row.reason), std::string::npos) << opened.message();
    }

    // The module itself refuses another build's identity, then opens for its own.
    const auto other = openSdkModule<OtherBuild<M>>(builtFile<M>());
    ASSERT_FALSE(other.ok());
    EXPECT_NE(other.message().find(std::string("is a ") + M::kName + " module of another build"),
              std::string::npos)
        << other.message();
    const auto own = openSdkModule<M>(builtFile<M>());
    ASSERT_TRUE(own.ok()) << own.message();
    EXPECT_NE(*own, nullptr);
}

std::vector<std::string> linesWith(const std::vector<std::string>& lines, const char* text) {
    std::vector<std::string> out;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(out),
                 [text](const std::string& l) { return l.find(text) != std::string::npos; });
    return out;
}

TYPED_TEST(SdkModuleTest, TheLoaderTakesTheFirstCandidateThatIsTheModuleAndLogsAFailureOnce) {
    using M = TypeParam;
    TempDir dir("yx-sdk-module");
    std::ofstream(dir / M::kFileName) << "not a shared object";
    {
        LogCapture log(LogCapture::Level::Default);
        SdkModuleLoader<M> loader(
            {dir / "missing" / M::kFileName, dir / M::kFileName, fs::path("lib") / M::kFileName});
        for (int i = 0; i < 3; ++i) EXPECT_EQ(loader.get(), nullptr);
        const auto lines = linesWith(log.lines(), M::kFailure);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("missing/" + std::string(M::kFileName) + " is missing"),
                  std::string::npos)
            << lines[0];
        EXPECT_NE(lines[0].find((dir / M::kFileName).string()), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("is not an absolute path"), std::string::npos) << lines[0];
    }
    // A module of another build counts as missing: the same line, once.
    {
        LogCapture log(LogCapture::Level::Default);
        SdkModuleLoader<OtherBuild<M>> loader({builtFile<M>()});
        EXPECT_EQ(loader.get(), nullptr);
        EXPECT_EQ(loader.get(), nullptr);
        const auto lines = linesWith(log.lines(), M::kFailure);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("of another build"), std::string::npos) << lines[0];
    }
    LogCapture log(LogCapture::Level::Default);
    SdkModuleLoader<M> loader({dir / "missing" / M::kFileName, builtFile<M>()});
    EXPECT_NE(loader.get(), nullptr);
    EXPECT_EQ(loader.get(), openSdkModule<M>(builtFile<M>()).value());
    EXPECT_TRUE(linesWith(log.lines(), M::kFailure).empty());
}

// Runs the relative host in `app` (which holds lib/), with LD_LIBRARY_PATH=lib;
// it moves to `elsewhere` before it asks for the modules. Its exit status.
int runRelativeHost(const fs::path& app, const fs::path& elsewhere, const fs::path& image,
                    const fs::path& marker) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(app.c_str()) != 0) _exit(3);
        setenv("LD_LIBRARY_PATH", "lib", 1);
        setenv("YX_PLANTED_MARKER", marker.c_str(), 1);
        execl(YX_SDK_RELATIVE_HOST, YX_SDK_RELATIVE_HOST, elsewhere.c_str(), image.c_str(),
              static_cast<char*>(nullptr));
        _exit(4);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SdkModuleFolderTest, AHostThatFoundTheLibraryByARelativePathNeverOpensAPlantedModule) {
    struct Row {
        const char* name;
        bool modulesBeside;  // the real modules beside the library's copy
        int status;          // the host's: 0 when the image was written
    };
    for (const Row row : {Row{"modules beside the library", true, 0},
                          Row{"no modules beside the library", false, 1}}) {
        SCOPED_TRACE(row.name);
        TempDir dir("yx-relative-host");
        const fs::path lib = dir / "app" / "lib";
        fs::create_directories(lib);
        // A copy, so that the library's own folder is this one.
        fs::copy_file(fs::canonical(YX_SDK_SHARED_FILE),
                      lib / fs::path(YX_SDK_SHARED_FILE).filename());
        const fs::path planted = dir / "elsewhere" / "lib";
        fs::create_directories(planted);
        for (const fs::path& module : builtModules()) {
            if (row.modulesBeside) fs::create_symlink(module, lib / module.filename());
            fs::copy_file(YX_PLANTED_MODULE, planted / module.filename());
        }

        EXPECT_EQ(
            runRelativeHost(dir / "app", dir / "elsewhere", dir / "image.png", dir / "marker"),
            row.status);
        EXPECT_FALSE(fs::exists(dir / "marker")) << "a planted module was opened";
    }
}

// The child's side of the test below: it runs under another argv[0].
constexpr const char* kArgv0Folder = "YX_TEST_ARGV0_FOLDER";

TEST(SdkModuleFolderTest, AProgramOfTheBuildTreeLooksBesideItsOwnFileNotBesideArgv0) {
    if (const char* argv0Folder = std::getenv(kArgv0Folder)) {
        const auto candidates = platform::sdkModuleCandidates("libyxsdk-test.so");
        ASSERT_FALSE(candidates.empty());
        EXPECT_EQ(candidates.front().parent_path(), fs::canonical("/proc/self/exe").parent_path());
        for (const auto& path : candidates) {
            EXPECT_TRUE(path.is_absolute()) << path;
            EXPECT_EQ(path.string().find(argv0Folder), std::string::npos) << path;
        }
        return;
    }
    TempDir dir("yx-argv0");
    const std::string argv0 = (dir / "x").string();
    const std::string filter = std::string("--gtest_filter=") +
                               ::testing::UnitTest::GetInstance()->current_test_suite()->name() +
                               "." +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back(std::string(kArgv0Folder) + "=" + dir.path().string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(argv0.c_str()), const_cast<char*>(filter.c_str()),
                            nullptr};
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::fflush(stdout);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed: " << status;
}

}  // namespace
}  // namespace yx::test
