// Cost of the inbound dispatch per frame: parse, route, build the record and
// call the receiver, with logging off (the usual case) and on (debug text with
// credentials redacted), and the transaction registry's register/lookup/remove.

#include "dispatch/YXInboundDispatch.h"
#include "dispatch/YXLinkDelegates.h"
#include "link/YXIDGenerator.h"

#include <YXKeys.h>
#include <yx/Log.h>
#include <yx/Platform.h>
#include <yx/RunLoop.h>

#include "quelnet_client_message.pb.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Receiver that adds up the sizes of the answers it gets. Each callback feeds the same total,
// which is read after the loop, so the records built by the dispatch count as used.
class CountingChat final : public NetworkChatDelegate {
  public:
    std::size_t keys = 0;
    void onChatResponse(yx::dispatch::Answer r) override { keys += r.size(); }
    void onGroupChatResponse(yx::dispatch::Answer r) override { keys += r.size(); }
    void onSelfChatRequest(yx::dispatch::Answer r) override { keys += r.size(); }
    void onSelfGroupChatResponse(yx::dispatch::Answer r) override { keys += r.size(); }
    void onCreateGroupResponse(yx::dispatch::Answer r) override { keys += r.size(); }
};

// Builds the protobuf bytes of one chat request, without a frame header, since the dispatch takes
// the message kind as a separate argument. The partial serialiser does not insist that required
// fields are set.
std::vector<std::uint8_t> chatRequestPayload() {
    quelnet::msg envelope;
    envelope.set_uversion(1);
    auto* chat = envelope.mutable_stchatreq();
    chat->mutable_sthdrs()->set_smobnu("+15550100");
    chat->mutable_sthdrs()->set_sclientid("Demo-iOS");
    chat->mutable_sthdrs()->set_ulltransid(42);
    chat->set_sdstmobnu("+15550199");
    chat->set_uchatid("1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
    chat->set_data(std::string(200, 'x'));
    const std::string s = envelope.SerializePartialAsString();
    return {s.begin(), s.end()};
}

// Both variants install a console sink that drops its lines; they differ only in the log sink.
// Sinks are set before the loop and cleared after it, so a later benchmark does not inherit them.
void dispatchChatFrames(benchmark::State& state, bool logging) {
    auto chat = std::make_shared<CountingChat>();
    yx::dispatch::Receivers receivers;
    receivers.chat = chat;
    const auto payload = chatRequestPayload();
    yx::platform::setConsoleSink([](std::string_view) {});
    if (logging)
        yx::log::setSink(
            [](const yx::log::Record& r) { benchmark::DoNotOptimize(r.message.size()); });
    // 9 is the kind under which the chat request is routed; it has to match the payload.
    for (auto _ : state) yx::dispatch::handleAsyncResponse_ofMessageType(receivers, payload, 9);
    yx::log::setSink(nullptr);
    yx::platform::setConsoleSink(nullptr);
    benchmark::DoNotOptimize(chat->keys);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payload.size()));
}

void BM_DispatchChatFrame(benchmark::State& state) {
    dispatchChatFrames(state, false);
}
void BM_DispatchChatFrameLogged(benchmark::State& state) {
    dispatchChatFrames(state, true);
}

// One registry for every benchmark thread, as the callers' threads, the stream
// thread and the main queue share the process's one.
void BM_RegistryRoundTrip(benchmark::State& state) {
    // Function-local statics are initialised once even when several threads arrive together. The
    // loop comes first because the registry is constructed from it, and statics are destroyed in
    // reverse order.
    static yx::platform::RunLoop loop("bench");
    static YXIDGenerator registry(loop);
    auto request = std::make_shared<YXRequest>(YXRequest{{kQZMessageType, 9}});
    for (auto _ : state) {
        const auto id = registry.generateTransactIDForRequest(request);
        // Withdrawing with the id just issued and the request's own kind, 9, pairs each
        // registration with a removal, so entries do not pile up as iterations grow.
        benchmark::DoNotOptimize(registry.withdraw(id, 9));
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_DispatchChatFrame);
BENCHMARK(BM_DispatchChatFrameLogged);
BENCHMARK(BM_RegistryRoundTrip);
// Four threads use the one static registry at once; set against the single-thread run above, this
// shows what sharing it costs.
BENCHMARK(BM_RegistryRoundTrip)->Threads(4);
