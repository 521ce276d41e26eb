// Photo thumbnails per second: the SDK's 160-pixel JPEG thumbnail (decode,
// scale, encode at quality 10, atomic write) against the bare libvips calls
// doing the same work, for a 12-megapixel and a 1-megapixel JPEG. And a
// peer's hostile files (media/HostileFiles.h): the time and the peak growth
// of the process's resident memory that each costs on the thumbnail paths
// (refused or made, each should stay within a second and 64 MB).

#include "media/HostileFiles.h"
#include "media/Thumbnails.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string photo(int width, int height) {
    VIPS_INIT("media_thumbnails_bench");
    VipsImage* noise = nullptr;
    vips_gaussnoise(&noise, width, height, "mean", 128.0, "sigma", 40.0, nullptr);
    VipsImage* rgb = nullptr;
    vips_bandjoin_const1(noise, &rgb, 128.0, nullptr);
    VipsImage* three = nullptr;
    vips_bandjoin_const1(rgb, &three, 64.0, nullptr);
    VipsImage* uchar = nullptr;
    vips_cast(three, &uchar, VIPS_FORMAT_UCHAR, nullptr);
    void* buf = nullptr;
    size_t len = 0;
    vips_jpegsave_buffer(uchar, &buf, &len, "Q", 85, nullptr);
    std::string bytes(static_cast<char*>(buf), len);
    g_free(buf);
    for (VipsImage* i : {noise, rgb, three, uchar}) g_object_unref(i);
    return bytes;
}

void BM_SdkJpegThumbnail(benchmark::State& state) {
    const std::string bytes =
        photo(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    yx::test::TempDir dir("yx-thumb-bench");
    const auto out = dir / "thumb.jpg";
    for (auto _ : state) {
        if (!yx::media::writeJpegThumbnail(bytes, out)) state.SkipWithError("thumbnail failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_BareVipsThumbnail(benchmark::State& state) {
    const std::string bytes =
        photo(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    yx::test::TempDir dir("yx-thumb-bench");
    const auto out = dir / "thumb.jpg";
    for (auto _ : state) {
        VipsImage* thumb = nullptr;
        if (vips_thumbnail_buffer(const_cast<char*>(bytes.data()), bytes.size(), &thumb, 160,
                                  nullptr) != 0 ||
            vips_jpegsave(thumb, out.c_str(), "Q", 10, nullptr) != 0)
            state.SkipWithError("vips failed");
        g_object_unref(thumb);
    }
    state.SetItemsProcessed(state.iterations());
}

// The resident memory's current size and its peak since the last reset, in bytes.
std::int64_t statusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::strlen(field))) * 1024;
    return 0;
}
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// One hostile file through every thumbnail path it meets: a photo as a file
// (the URL forms, the host's resize) and as bytes (the data forms), a movie
// through its first frame.
void BM_HostileFile(benchmark::State& state, const char* name) {
    VIPS_INIT("media_thumbnails_bench");
    yx::test::TempDir dir("yx-hostile-bench");
    const std::string bytes = yx::test::hostileBytes(name, dir.path());
    const bool movie = std::string_view(name).find("Movie") != std::string_view::npos ||
                       std::string_view(name) == "vastFrames";
    const auto file = dir / (movie ? "hostile.mp4" : "hostile.jpg");
    yx::test::writeFile(file, bytes);
    std::int64_t peak = 0;
    bool made = false;
    for (auto _ : state) {
        resetPeak();
        const std::int64_t before = statusBytes("VmRSS:");
        if (movie) {
            made = yx::media::writeVideoFirstFrame(file, dir / "thumb.png");
        } else {
            made = yx::media::writePngThumbnail(file, dir / "thumb.png");
            made = yx::media::writeJpegThumbnail(bytes, dir / "thumb.jpg") || made;
        }
        peak = std::max(peak, statusBytes("VmHWM:") - before);
    }
    state.counters["file_KB"] = static_cast<double>(bytes.size()) / 1024;
    state.counters["peak_growth_MB"] = static_cast<double>(peak) / (1 << 20);
    state.counters["made"] = made ? 1 : 0;
}

void registerHostileFiles() {
    for (const char* name : yx::test::kHostileFiles)
        benchmark::RegisterBenchmark((std::string("BM_HostileFile/") + name).c_str(),
                                     BM_HostileFile, name)
            ->Iterations(2)
            ->Unit(benchmark::kMillisecond);
}
const bool registered = (registerHostileFiles(), true);

BENCHMARK(BM_SdkJpegThumbnail)
    ->Args({4032, 3024})
    ->Args({1200, 900})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareVipsThumbnail)
    ->Args({4032, 3024})
    ->Args({1200, 900})
    ->Unit(benchmark::kMillisecond);

}  // namespace
