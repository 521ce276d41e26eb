// Cloud storage put and get of one file through the SDK's transfer worker and
// through a bare libcurl program doing the same signed requests, side by side,
// against the local S3 service. The local service is the wall-time bottleneck,
// so the figure to compare is the process CPU time per MiB
// (cpu_ms_per_MiB): the SDK's over the bare program's, aiming at 1.5 or less.

#include "media/StorageClient.h"
#include "support/NodeServices.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <future>

namespace {

// Times 32 MiB uploads and downloads twice over, once through CloudStorage on a TransferWorker and
// once through hand-driven libcurl handles, and charges each round its process CPU time. A lazily
// built shared fixture starts the S3 service and writes the payload, and each benchmark checks its
// ok flag before anything else. Every round reads cpuSeconds before and after the whole transfer,
// opening and closing of files included where the benchmark does that itself, and the sum goes to
// report. The two get benchmarks first store their own object, outside the timed loop.
constexpr std::size_t kFileBytes = 32u << 20;

// One instance serves all four benchmarks, so the service starts once and they all send the same
// bytes. The member order matters: file is built from dir, so dir has to be declared first.
struct Fixture {
    yx::test::S3Service s3;
    yx::test::TempDir dir{"yx-storage-bench"};
    std::filesystem::path file = dir / "payload.bin";
    bool ok = false;
    Fixture() {
        // Keeps the result of the start for the benchmarks, which skip with an error rather than
        // time requests to a service that isn't there.
        ok = s3.start();
        std::ofstream out(file, std::ios::binary);
        std::string chunk(1 << 20, '\0');
        // The pattern repeats every 256 bytes, since 131 is odd, and starts 7, 138, 13 (269
        // wrapped to one byte).
        for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131 + 7);
        // Writes whole chunks only, 32 of 1 MiB here, so kFileBytes must stay a multiple of the
        // chunk size. Otherwise the file would be longer than the size announced to libcurl and
        // used for the rates.
        for (std::size_t n = 0; n < kFileBytes; n += chunk.size())
            out.write(chunk.data(), chunk.size());
    }
    // Path-style address with the bucket as the first path segment, for the bare requests; the SDK
    // gets endpoint and bucket separately.
    std::string url(const std::string& key) const {
        return s3.endpoint() + "/" + s3.bucket() + "/" + key;
    }
};

// Built on the first call, from whichever benchmark runs first, and destroyed at process exit.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// User plus system time of the whole process. RUSAGE_SELF covers all its threads, so work done off
// the benchmark's own thread is counted too. For example, 1.25 s user and 0.5 s system give 1.75.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Takes the CPU seconds summed over all rounds, so call it after the loop, when iterations() is
// the final count. With 8 rounds mib is 256, and 0.512 s of CPU comes out as 2 ms per MiB.
void report(benchmark::State& state, double cpu) {
    const double mib =
        static_cast<double>(kFileBytes) * static_cast<double>(state.iterations()) / (1 << 20);
    state.counters["cpu_ms_per_MiB"] = cpu * 1000 / mib;
    state.SetBytesProcessed(static_cast<std::int64_t>(kFileBytes) * state.iterations());
}

// The caller passes the worker in and keeps it for the whole benchmark, so its creation stays out
// of the timed rounds.
yx::media::CloudStorage sdkStorage(const std::shared_ptr<yx::media::TransferWorker>& worker) {
    auto& f = fixture();
    return yx::media::CloudStorage(worker, {f.s3.accessKey(), f.s3.secret(), f.s3.region()},
                                   {f.s3.bucket(), f.s3.endpoint(), std::nullopt});
}

void BM_SdkPut(benchmark::State& state) {
    auto& f = fixture();
    if (!f.ok) return state.SkipWithError("S3 service unavailable");
    auto worker = yx::media::TransferWorker::create();
    auto storage = sdkStorage(worker);
    double cpu = 0;
    for (auto _ : state) {
        const double t0 = cpuSeconds();
        // A promise can be fulfilled only once, so each round needs a new one. The callback holds
        // it by reference, and the wait below keeps the round from ending before the callback has
        // reported.
        std::promise<bool> done;
        (void)storage.uploadFile("bench/sdk.bin", f.file, "application/octet-stream", false,
                                 nullptr, [&](yx::Status e) { done.set_value(e.ok()); });
        if (!done.get_future().get()) state.SkipWithError("upload failed");
        cpu += cpuSeconds() - t0;
    }
    report(state, cpu);
}

void BM_SdkGet(benchmark::State& state) {
    auto& f = fixture();
    if (!f.ok) return state.SkipWithError("S3 service unavailable");
    auto worker = yx::media::TransferWorker::create();
    auto storage = sdkStorage(worker);
    std::promise<bool> stored;
    (void)storage.uploadFile("bench/get.bin", f.file, "", false, nullptr,
                             [&](yx::Status e) { stored.set_value(e.ok()); });
    // Waits for the upload to finish before the loop starts, so none of its CPU time falls into a
    // download round.
    if (!stored.get_future().get()) return state.SkipWithError("upload failed");
    double cpu = 0;
    for (auto _ : state) {
        const double t0 = cpuSeconds();
        std::promise<bool> done;
        (void)storage.download("bench/get.bin", f.dir / "sdk-get.bin", nullptr,
                               [&](yx::Status e) { done.set_value(e.ok()); });
        if (!done.get_future().get()) state.SkipWithError("download failed");
        cpu += cpuSeconds() - t0;
    }
    report(state, cpu);
}

// The bare program: one easy handle, default buffers, the same signing.
CURL* bareHandle(const std::string& url, curl_slist* headers) {
    auto& f = fixture();
    CURL* e = curl_easy_init();
    // libcurl copies string options, so the temporary strings behind the URL, the signing scope
    // and the credentials may go away once they are set.
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    const std::string sig = "aws:amz:" + f.s3.region() + ":s3";
    curl_easy_setopt(e, CURLOPT_AWS_SIGV4, sig.c_str());
    curl_easy_setopt(e, CURLOPT_USERNAME, f.s3.accessKey().c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, f.s3.secret().c_str());
    // The header list, unlike the strings, is not copied. It stays the caller's and must outlive
    // the transfer, which is why the callers free it only after their last cleanup.
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    return e;
}

void BM_BarePut(benchmark::State& state) {
    auto& f = fixture();
    if (!f.ok) return state.SkipWithError("S3 service unavailable");
    // Leaves the body out of the signature, so no hash over the 32 MiB enters the CPU figure.
    curl_slist* headers = curl_slist_append(nullptr, "x-amz-content-sha256: UNSIGNED-PAYLOAD");
    // A header name with nothing after the colon removes libcurl's own header, here the one that
    // makes a large upload wait for a 100 Continue reply.
    headers = curl_slist_append(headers, "Expect:");
    double cpu = 0;
    for (auto _ : state) {
        const double t0 = cpuSeconds();
        FILE* in = std::fopen(f.file.c_str(), "rb");
        CURL* e = bareHandle(f.url("bench/bare.bin"), headers);
        curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
        // With no read callback set, libcurl reads from this FILE* with fread.
        curl_easy_setopt(e, CURLOPT_READDATA, in);
        curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(kFileBytes));
        long status = 0;
        // An HTTP error still returns CURLE_OK by default, so the status is checked as well. The
        // comma expression fetches it only after a successful transfer.
        if (curl_easy_perform(e) != CURLE_OK ||
            (curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status), status != 200))
            state.SkipWithError("bare upload failed");
        curl_easy_cleanup(e);
        std::fclose(in);
        cpu += cpuSeconds() - t0;
    }
    curl_slist_free_all(headers);
    report(state, cpu);
}

void BM_BareGet(benchmark::State& state) {
    auto& f = fixture();
    if (!f.ok) return state.SkipWithError("S3 service unavailable");
    curl_slist* headers = curl_slist_append(
        nullptr,
        "x-amz-content-sha256: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    {
        // The object the gets read.
        FILE* in = std::fopen(f.file.c_str(), "rb");
        // A separate list, because the gets send a different content hash header than this upload.
        curl_slist* put = curl_slist_append(nullptr, "x-amz-content-sha256: UNSIGNED-PAYLOAD");
        CURL* e = bareHandle(f.url("bench/bare-get.bin"), put);
        curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(e, CURLOPT_READDATA, in);
        curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(kFileBytes));
        curl_easy_perform(e);
        curl_easy_cleanup(e);
        curl_slist_free_all(put);
        std::fclose(in);
    }
    double cpu = 0;
    for (auto _ : state) {
        const double t0 = cpuSeconds();
        const auto to = f.dir / "bare-get.bin";
        FILE* out = std::fopen(to.c_str(), "wb");
        CURL* e = bareHandle(f.url("bench/bare-get.bin"), headers);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, out);
        long status = 0;
        if (curl_easy_perform(e) != CURLE_OK ||
            (curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status), status != 200))
            state.SkipWithError("bare download failed");
        // The handle goes before the stream it writes to. Closing the stream flushes what stdio
        // still buffers, so that last write is inside the timed span.
        curl_easy_cleanup(e);
        std::fclose(out);
        cpu += cpuSeconds() - t0;
    }
    curl_slist_free_all(headers);
    report(state, cpu);
}

// Eight fixed rounds give every benchmark the same 256 MiB. Real time is used because the SDK's
// transfer runs while this thread only waits, and the byte rate is then per wall second.
BENCHMARK(BM_SdkPut)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_BarePut)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_SdkGet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_BareGet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

}  // namespace
