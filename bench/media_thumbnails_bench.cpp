// Photo thumbnails per second: the SDK's 160-pixel JPEG thumbnail (decode,
// scale, encode at quality 10, atomic write) against the bare libvips calls
// doing the same work, for a 12-megapixel and a 1-megapixel JPEG.

#include "media/Thumbnails.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <fstream>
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

BENCHMARK(BM_SdkJpegThumbnail)
    ->Args({4032, 3024})
    ->Args({1200, 900})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareVipsThumbnail)
    ->Args({4032, 3024})
    ->Args({1200, 900})
    ->Unit(benchmark::kMillisecond);

}  // namespace
