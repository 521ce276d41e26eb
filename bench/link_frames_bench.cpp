// Frames per second through the link, beside the bare protobuf work on the
// same messages:
//   * outbound: sendAsyncRequest (encoder + framing + hand-off + write) of a chat
//     request, against serialising the same envelope;
//   * inbound: reading, cutting and dispatching a pushed chat message and a
//     100-entry chat history page, against parsing the same envelopes.
// Each with the log and console sinks installed (lines formatted, then
// dropped) and with neither read.

#include "dispatch/YXInboundDispatch.h"
#include "link/YXNetworkConnection.h"
#include "proto/Wire.h"
#include "quelnet_client_message.pb.h"

#include <YXKeys.h>
#include <yx/Log.h>
#include <yx/NotificationCenter.h>
#include <yx/Platform.h>
#include <yx/RunLoop.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using yx::platform::RunLoop;

// An output stream that takes everything and keeps nothing.
class NullOutput final : public yx::platform::OutputStream {
  public:
    void setEventHandler(EventHandler) override {}
    void scheduleInRunLoop(RunLoop&) override {}
    void removeFromRunLoop(RunLoop&) override {}
    void open() override {}
    void close() override {}
    yx::platform::StreamStatus streamStatus() const override {
        return yx::platform::StreamStatus::Open;
    }
    yx::platform::StreamError streamError() const override { return {}; }
    std::ptrdiff_t write(const std::uint8_t*, std::size_t length) override {
        bytes += length;
        return static_cast<std::ptrdiff_t>(length);
    }
    bool hasSpaceAvailable() const override { return true; }
    std::size_t bytes = 0;
};

// An input stream over a byte block, read in place, so the numbers are the link's
// and not a test double's.
class BlockInput final : public yx::platform::InputStream {
  public:
    void setEventHandler(EventHandler h) override { handler_ = std::move(h); }
    void scheduleInRunLoop(RunLoop&) override {}
    void removeFromRunLoop(RunLoop&) override {}
    void open() override {}
    void close() override {}
    yx::platform::StreamStatus streamStatus() const override {
        return yx::platform::StreamStatus::Open;
    }
    yx::platform::StreamError streamError() const override { return {}; }
    std::ptrdiff_t read(std::uint8_t* buffer, std::size_t max) override {
        const std::size_t n = std::min(max, block_.size() - at_);
        std::memcpy(buffer, block_.data() + at_, n);
        at_ += n;
        return static_cast<std::ptrdiff_t>(n);
    }
    bool hasBytesAvailable() const override { return at_ < block_.size(); }

    // Delivers the block the way the stream thread would: one event per read.
    void deliver(const std::vector<std::uint8_t>& block) {
        block_ = block;
        at_ = 0;
        while (hasBytesAvailable()) handler_(*this, yx::platform::StreamEvent::HasBytesAvailable);
    }
    void fire(yx::platform::StreamEvent e) { handler_(*this, e); }

  private:
    EventHandler handler_;
    std::vector<std::uint8_t> block_;
    std::size_t at_ = 0;
};

class BenchFactory final : public yx::platform::StreamFactory {
  public:
    yx::platform::StreamPair createPair(const yx::platform::TlsEndpoint&) override {
        input = std::make_shared<BlockInput>();
        output = std::make_shared<NullOutput>();
        return {input, output};
    }
    std::shared_ptr<BlockInput> input;
    std::shared_ptr<NullOutput> output;
};

// On: a log sink and a console sink that take every line; off: neither the
// log nor the console has a reader.
void setLogging(bool on) {
    if (on) {
        yx::log::setSink(
            [](const yx::log::Record& r) { benchmark::DoNotOptimize(r.message.data()); });
        yx::platform::setConsoleSink(
            [](std::string_view line) { benchmark::DoNotOptimize(line.data()); });
    } else {
        yx::log::setSink(nullptr);
        yx::platform::setConsoleOff();
    }
}

// A link with an open connection on a loop this thread pumps, logged in.
struct Rig {
    explicit Rig(bool withDispatch) {
        yx::LinkCollaborators c;
        c.endpoint = [] { return yx::platform::TlsEndpoint{"bench.invalid", 1, ""}; };
        c.applicationName = [] { return std::string("Bench"); };
        c.reachabilityStatus = [] { return YXNetworkStatusWiFi; };
        c.notificationCenter = &center;
        c.streamFactory = factory;
        link = std::make_shared<YXNetwork>(std::move(c));
        if (withDispatch) {
            yx::dispatch::installInboundDispatch(*link);
        } else {
            link->setInboundHandler([this](YXNetwork&, std::span<const std::uint8_t> p,
                                           std::int32_t) { frames += p.empty() ? 0 : 1; });
        }
        loop.post([this] { link->openConnection(); });
        pump();
        link->sendAsyncRequest({{kQZMessageType, 7}, {kQZLoginId, "15550001"}});
        pump();
    }
    void pump() {
        while (loop.runOnce()) {
        }
    }

    RunLoop loop{"bench"};
    yx::platform::NotificationCenter center;
    std::shared_ptr<BenchFactory> factory = std::make_shared<BenchFactory>();
    std::shared_ptr<YXNetwork> link;
    std::size_t frames = 0;
};

YXRequest chatRequest() {
    return {{kQZMessageType, 9},
            {kQZRemoteNumber, "15550002"},
            {kQZMessageID, "1B4E28BA-2FA1-11D2-883F-0016D3CCA427"},
            {kQZSequenceNumber, 0},
            {kQZTimestamp, std::int64_t{1700000000123}},
            {kQZChatType, 1},
            {kQZReportFlags, 0},
            {kQZChatMessage, "See you at the station at eight, the usual platform."}};
}

quelnet::msg chatEnvelope() {
    quelnet::msg env;
    env.set_uversion(1);
    auto* m = env.mutable_stchatreq();
    auto* h = m->mutable_sthdrs();
    h->set_smobnu("15550001");
    h->set_sclientid("Bench-iOS");
    h->set_ulltransid(0);
    m->set_sdstmobnu("15550002");
    m->set_uchatid("1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
    m->set_useqnum(0);
    m->set_usendtime(1700000000123);
    m->set_stchattype(quelnet::chatType(1));
    m->set_datalen(52);
    m->set_reports_req(0);
    m->set_data("See you at the station at eight, the usual platform.");
    return env;
}

quelnet::msg historyEnvelope() {
    quelnet::msg env;
    env.set_uversion(1);
    auto* page = env.mutable_stgetchathistorylistres();
    page->set_ulltransid(77);
    page->set_spagesize(100);
    page->set_stotalnumberofentries(1000);
    page->set_ereturncode(quelnet::retCodes(1));
    for (int i = 0; i < 100; ++i) {
        auto* e = page->add_stchathistorylist();
        e->set_smobnu("15550001");
        e->set_schatid("1B4E28BA-2FA1-11D2-883F-" + std::to_string(100000000000 + i));
        e->set_ssrcmobnu("15550002");
        e->set_sdstmobnu("15550001");
        e->set_ullseqnum(static_cast<std::uint64_t>(i));
        e->set_ullmessagetime(1700000000000 + i);
        e->set_echattype(quelnet::chatType(1));
        e->set_udatalen(40);
        e->set_ureportsreq(0);
        e->set_sdata("Message number " + std::to_string(i) + " of the history page");
        e->set_ulldeliverytime(1700000000500 + i);
        e->set_ullreadtime(1700000000900 + i);
    }
    return env;
}

constexpr int kFramesPerBatch = 32;

// --- outbound ---

void BM_LinkSendChat(benchmark::State& state) {
    setLogging(state.range(0) != 0);
    Rig rig(false);
    const YXRequest request = chatRequest();
    int n = 0;
    for (auto _ : state) {
        rig.link->sendAsyncRequest(request);
        if (++n % kFramesPerBatch == 0) rig.pump();
    }
    rig.pump();
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(rig.factory->output->bytes));
    setLogging(false);
}
BENCHMARK(BM_LinkSendChat)->ArgName("log")->Arg(0)->Arg(1);

void BM_RawSerializeChat(benchmark::State& state) {
    for (auto _ : state) {
        const quelnet::msg env = chatEnvelope();
        std::string out;
        if (!yx::wire::serializePartial(env, &out)) state.SkipWithError("serialise failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawSerializeChat);

// --- inbound ---

// Empty when the envelope does not serialise.
std::vector<std::uint8_t> batchOf(std::int32_t kind, const quelnet::msg& env) {
    std::string payload;
    if (!yx::wire::serializePartial(env, &payload)) return {};
    std::vector<std::uint8_t> batch;
    for (int i = 0; i < kFramesPerBatch; ++i)
        yx::appendFrame(
            batch, kind,
            std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
    return batch;
}

// range(0): logging (so that each case runs without and then with it, side by
// side); range(1): 0 a pushed chat message (kind 9), 1 a 100-entry history page
// (kind 298); range(2): the real dispatch (1) or a counting handler (0).
void BM_LinkReceive(benchmark::State& state) {
    setLogging(state.range(0) != 0);
    Rig rig(state.range(2) != 0);
    const bool history = state.range(1) != 0;
    const auto batch = history ? batchOf(298, historyEnvelope()) : batchOf(9, chatEnvelope());
    if (batch.empty()) state.SkipWithError("serialise failed");
    for (auto _ : state) rig.factory->input->deliver(batch);
    state.SetItemsProcessed(state.iterations() * kFramesPerBatch);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * batch.size()));
    state.SetLabel(history ? "history page" : "chat");
    setLogging(false);
}
// The first argument varies fastest.
BENCHMARK(BM_LinkReceive)
    ->ArgNames({"log", "history", "dispatch"})
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}});

void BM_RawParse(benchmark::State& state) {
    const bool history = state.range(0) != 0;
    std::string payload;
    if (!yx::wire::serializePartial(history ? historyEnvelope() : chatEnvelope(), &payload))
        state.SkipWithError("serialise failed");
    for (auto _ : state) {
        quelnet::msg env;
        benchmark::DoNotOptimize(yx::wire::parsePartial(payload.data(), payload.size(), &env));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(history ? "history page" : "chat");
}
BENCHMARK(BM_RawParse)->ArgName("history")->Arg(0)->Arg(1);

}  // namespace
