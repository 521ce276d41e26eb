// Cost of the wire encoding itself: a chat request envelope (kind 9) and a
// 100-entry chat history page (kind 298), serialised and parsed with the wire
// helpers. The link's and the dispatch's own overhead is measured against these.

#include <benchmark/benchmark.h>

#include "proto/Wire.h"

#include "quelnet_client_message.pb.h"

#include <string>

namespace {

namespace wire = yx::wire;

// Builds two fixed envelopes, a small chat request and a 100-entry history page, and times the
// wire helpers on them. The shared loops serialise and parse take an envelope made before timing
// starts, so they measure the encoding alone, while one further benchmark rebuilds the request
// every round to add the cost of filling it. The rest time the lookup of a sub-message by kind and
// the text forms used for logging. All the content is constant or derived from the entry's index,
// so the sizes are the same from run to run.
void fillHeader(quelnet::commHdrs* header, std::uint64_t transId) {
    header->set_smobnu("+14155550123");
    header->set_sclientid("DemoApp-iOS");
    header->set_ulltransid(transId);
}

quelnet::msg chatRequest() {
    quelnet::msg envelope;
    envelope.set_uversion(wire::kEnvelopeVersion);
    // The mutable accessor creates the sub-message inside the envelope, so filling the reference
    // fills the envelope that is returned.
    quelnet::chatReq& chat = *envelope.mutable_stchatreq();
    fillHeader(chat.mutable_sthdrs(), 1'702'468'800'123);
    chat.set_sdstmobnu("+14155550188");
    chat.set_uchatid("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
    chat.set_useqnum(0);
    chat.set_usendtime(1'702'468'800'456);
    chat.set_stchattype(quelnet::E_TEXTPLAIN);
    const std::string text =
        "See you at the station at half past six, the train leaves from platform 4.";
    // The declared length is taken from the text itself, in bytes, so it stays right if the text
    // is changed.
    chat.set_datalen(static_cast<std::uint32_t>(text.size()));
    chat.set_reports_req(0);
    chat.set_data(text);
    return envelope;
}

// A page with a mix of entries: directions alternate, and every tenth entry is an image with
// attachment fields. The total of 4321 is larger than the page size, as for one page of a longer
// history.
quelnet::msg historyPage() {
    quelnet::msg envelope;
    envelope.set_uversion(wire::kEnvelopeVersion);
    quelnet::getChatHistoryListRes& page = *envelope.mutable_stgetchathistorylistres();
    page.set_ulltransid(77);
    page.set_spagesize(100);
    page.set_stotalnumberofentries(4321);
    page.set_ereturncode(quelnet::E_200_OK);
    for (int i = 0; i < 100; ++i) {
        quelnet::chatHistory& entry = *page.add_stchathistorylist();
        // Even entries go from the header's number to the other one and odd entries come back. The
        // images, at 0, 10 and so on to 90, are therefore all outgoing.
        const bool outgoing = i % 2 == 0;
        entry.set_smobnu("+14155550123");
        // Counting from 1000 keeps the suffix at four digits, 1000 to 1099, so every id is 36
        // characters long.
        entry.set_schatid("3F2504E0-4F89-41D3-9A0C-0305E82C" + std::to_string(1000 + i));
        entry.set_ssrcmobnu(outgoing ? "+14155550123" : "+14155550188");
        entry.set_sdstmobnu(outgoing ? "+14155550188" : "+14155550123");
        entry.set_ullseqnum(static_cast<std::uint64_t>(i));
        // Entries are one minute apart in milliseconds; the last, number 99, lies 5,940,000 after
        // the first.
        entry.set_ullmessagetime(1'702'468'800'000 + static_cast<std::uint64_t>(i) * 60'000);
        entry.set_echattype(i % 10 == 0 ? quelnet::E_IMAGE : quelnet::E_TEXTPLAIN);
        const std::string text =
            "Message number " + std::to_string(i) + " of a conversation about the weekend plans.";
        entry.set_udatalen(static_cast<std::uint32_t>(text.size()));
        entry.set_ureportsreq(0);
        entry.set_sdata(text);
        // The same condition as for the chat type above; change both together, or image entries
        // lose their attachment fields.
        if (i % 10 == 0) {
            entry.set_scontenttype("image/jpeg");
            entry.set_sthumbnailurl("thumbs/" + std::to_string(i) + ".jpg");
            entry.set_sfilename("IMG_" + std::to_string(i) + ".jpg");
            entry.set_ufilesize(245'760);
        }
        entry.set_edirection(outgoing ? quelnet::E_OUTGOING : quelnet::E_INCOMING);
        entry.set_estatus(quelnet::E_READ);
        // Both times are read back from the message time, which must be set before this. Delivery
        // comes 800 ms after it and reading 5 s after it.
        entry.set_ulldeliverytime(entry.ullmessagetime() + 800);
        entry.set_ullreadtime(entry.ullmessagetime() + 5'000);
    }
    return envelope;
}

// The caller's envelope is only read, so every round encodes the same content.
void serialise(benchmark::State& state, const quelnet::msg& envelope) {
    std::string bytes;
    for (auto _ : state) {
        // The string lives outside the loop and clearing it normally keeps its capacity, so later
        // rounds don't pay for growing the buffer again.
        bytes.clear();
        if (!wire::serializePartial(envelope, &bytes)) state.SkipWithError("serialise failed");
        benchmark::DoNotOptimize(bytes.data());
    }
    // Uses the size left by the last round, which stands for all of them as the envelope never
    // changes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes.size()));
}

// Encodes once before the loop, so only parsing is timed, and the byte rate refers to the encoded
// size.
void parse(benchmark::State& state, const quelnet::msg& envelope) {
    std::string bytes;
    if (!wire::serializePartial(envelope, &bytes)) state.SkipWithError("serialise failed");
    quelnet::msg back;  // reused, as the dispatch may
    for (auto _ : state) {
        const wire::ParseResult result = wire::parsePartial(bytes.data(), bytes.size(), &back);
        if (!result.parsed) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes.size()));
}

void BM_SerialiseChatRequest(benchmark::State& state) {
    // The temporary envelope lives until the call returns, so the reference stays valid for the
    // whole loop.
    serialise(state, chatRequest());
}
void BM_ParseChatRequest(benchmark::State& state) {
    parse(state, chatRequest());
}
void BM_SerialiseHistoryPage100(benchmark::State& state) {
    serialise(state, historyPage());
}
void BM_ParseHistoryPage100(benchmark::State& state) {
    parse(state, historyPage());
}

// A fresh envelope per frame, as the link builds one per request.
void BM_BuildAndSerialiseChatRequest(benchmark::State& state) {
    // Only the output string is kept between rounds. The time above that of
    // BM_SerialiseChatRequest is the cost of building and destroying the message.
    std::string bytes;
    for (auto _ : state) {
        const quelnet::msg envelope = chatRequest();
        bytes.clear();
        if (!wire::serializePartial(envelope, &bytes)) state.SkipWithError("serialise failed");
        benchmark::DoNotOptimize(bytes.data());
    }
}

// The dispatch's per-frame lookup of the sub-message by kind.
void BM_KindMessageLookup(benchmark::State& state) {
    const quelnet::msg envelope = chatRequest();
    for (auto _ : state) {
        // The result is handed to DoNotOptimize, as an unused pointer could let the compiler drop
        // the lookup.
        const google::protobuf::Message* sub = wire::kindMessage(envelope, quelnet::E_CHAT_RQT);
        benchmark::DoNotOptimize(sub);
    }
}

// The redacted text the link and the dispatch log for every frame, beside
// protobuf's own (unredacted) text of the same message.
// range(0): 0 the chat request, 1 the history page; range(1): 1 on one line.
void BM_RedactedText(benchmark::State& state) {
    const quelnet::msg envelope = state.range(0) != 0 ? historyPage() : chatRequest();
    const bool oneLine = state.range(1) != 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = oneLine ? wire::redactedShortDebugString(envelope)
                                         : wire::redactedDebugString(envelope);
        // Adds up the text of every round, so the sum is already the total and is not multiplied
        // by the iterations below.
        bytes += text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
// The product gives four runs, each envelope in both layouts.
BENCHMARK(BM_RedactedText)->ArgNames({"history", "oneLine"})->ArgsProduct({{0, 1}, {0, 1}});

// DebugString spreads over several lines, so its counterpart is BM_RedactedText with oneLine at 0.
// No byte rate is set here; compare the times per round.
void BM_ProtobufDebugString(benchmark::State& state) {
    const quelnet::msg envelope = state.range(0) != 0 ? historyPage() : chatRequest();
    for (auto _ : state) {
        const std::string text = envelope.DebugString();
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_ProtobufDebugString)->ArgName("history")->Arg(0)->Arg(1);

BENCHMARK(BM_SerialiseChatRequest);
BENCHMARK(BM_ParseChatRequest);
BENCHMARK(BM_BuildAndSerialiseChatRequest);
BENCHMARK(BM_SerialiseHistoryPage100);
BENCHMARK(BM_ParseHistoryPage100);
BENCHMARK(BM_KindMessageLookup);

}  // namespace
