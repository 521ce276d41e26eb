// Cost of a chat message at each end, with logging off (the usual case):
//  - sending: YXChat::sendMessage (row, registration, encoding of the frame);
//  - receiving: a kind 9 frame through the inbound dispatch into the chat
//    object (decode, handler, row) and the main-queue tasks it queues
//    (acknowledgement, delivery receipt with its row update, notification).
// Beside them, in the same run: the raw protobuf work of one frame and a raw
// sqlite3 insert of the same row, the floor the SDK's path is measured against:
// on a connection opened as the store's (RawSqlite.h), it pays the frame's
// parse and the insert, not the registration, the notification or the
// queued receipts.

#include <YXChat.h>
#include <YXDataStore.h>
#include <YXKeys.h>
#include <yx/Log.h>
#include <yx/NotificationCenter.h>
#include <yx/Platform.h>
#include <yx/RunLoop.h>

#include "ChatBenchSupport.h"
#include "RawSqlite.h"
#include "chat/ChatFactory.h"
#include "chat/ChatServices.h"
#include "dispatch/YXInboundDispatch.h"
#include "dispatch/YXLinkDelegates.h"
#include "link/RequestEncoders.h"
#include "link/YXIDGenerator.h"
#include "store/DataStoreFactory.h"
#include "store/StoreSeams.h"
#include "support/TempDir.h"

#include "quelnet_client_message.pb.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr char kPeer[] = "+15550199";
const std::string kText(200, 'x');

// A chat object over a store in a temporary folder; requests are encoded.
struct World {
    World() {
        yx::platform::setConsoleSink([](std::string_view) {});
        store = yx::store::DataStoreFactory::make(
            dir.path(), std::make_shared<yx::store::MemoryStoreSettings>(), nullptr, &center);
        if (!store->openDatabaseConnection()) std::abort();
        services.send = [this](const YXRequest& r) {
            bytes += yx::bench::encodeRequest("+15550100", r).size();
        };
        services.registry = &registry;
        services.store = store.get();
        services.center = &center;
        services.mainLoop = &mainLoop;
        services.controller = &controller;
        services.loginId = [] { return std::optional<std::string>("+15550100"); };
        chat = yx::chat::ChatFactory::forNumber(services, kPeer, {});
    }
    ~World() { yx::platform::setConsoleSink(nullptr); }

    yx::test::TempDir dir{"yx-chat-bench"};
    yx::platform::NotificationCenter center;
    yx::platform::RunLoop mainLoop{"bench-main"};
    YXIDGenerator registry{mainLoop};
    YXSessionController controller{registry, [](const YXRequest&) {}};
    std::unique_ptr<YXDataStore> store;
    yx::ChatServices services;
    std::shared_ptr<YXChat> chat;
    std::size_t bytes = 0;
};

void BM_SendMessage(benchmark::State& state) {
    World w;
    for (auto _ : state) benchmark::DoNotOptimize(w.chat->sendMessage(kText));
    benchmark::DoNotOptimize(w.bytes);
}
BENCHMARK(BM_SendMessage);

std::string chatFrame(std::uint64_t n) {
    quelnet::msg envelope;
    envelope.set_uversion(1);
    auto* chat = envelope.mutable_stchatreq();
    chat->mutable_sthdrs()->set_smobnu(kPeer);
    chat->mutable_sthdrs()->set_sclientid("Demo-iOS");
    chat->mutable_sthdrs()->set_ulltransid(n);
    chat->set_sdstmobnu("+15550100");
    char id[40];
    std::snprintf(id, sizeof id, "1B4E28BA-2FA1-11D2-883F-%012llX",
                  static_cast<unsigned long long>(n));
    chat->set_uchatid(id);
    chat->set_usendtime(1767261600123);
    chat->set_stchattype(quelnet::E_TEXTPLAIN);
    chat->set_datalen(static_cast<std::uint32_t>(kText.size()));
    chat->set_data(kText);
    return envelope.SerializePartialAsString();
}

// Every frame carries a new message id, so each one is a new row; building
// the frame is part of the measured loop and of the raw baseline alike.
void BM_ReceiveMessage(benchmark::State& state) {
    World w;
    auto receiver = std::make_shared<yx::bench::ToChat>(w.chat);
    yx::dispatch::Receivers receivers;
    receivers.chat = receiver;
    std::uint64_t n = 0;
    for (auto _ : state) {
        const std::string frame = chatFrame(++n);
        yx::dispatch::handleAsyncResponse_ofMessageType(
            receivers, std::span(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size()),
            9);
        while (w.mainLoop.runOnce()) {
        }
    }
    benchmark::DoNotOptimize(w.bytes);
}
BENCHMARK(BM_ReceiveMessage);

// The floor: the frame built, serialised and parsed back, and the row
// inserted with one prepared statement.
void BM_RawProtobufAndSqliteInsert(benchmark::State& state) {
    World w;  // the same file and schema
    sqlite3* db = yx::bench::openRawConnection(w.store->databasePath());
    sqlite3_stmt* st = nullptr;
    // The store's statement for a text row, with its parameters.
    if (sqlite3_prepare_v3(db,
                           "insert into history (remoteNumber, memberNumber, recordType, "
                           "direction, messageID, startTime, data, status, groupStatus, "
                           "deliveredTime, endTime) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                           -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK)
        std::abort();
    constexpr const char* kWhen = "2026-01-01 10:00:00.123";
    std::uint64_t n = 0;
    for (auto _ : state) {
        const std::string frame = chatFrame(++n);
        quelnet::msg parsed;
        if (!parsed.ParsePartialFromString(frame)) std::abort();
        const auto& m = parsed.stchatreq();
        sqlite3_bind_text(st, 1, m.sthdrs().smobnu().c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, "", 0, SQLITE_STATIC);
        sqlite3_bind_int(st, 3, 3);
        sqlite3_bind_int(st, 4, 1);
        sqlite3_bind_text(st, 5, m.uchatid().c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 6, kWhen, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 7, m.data().c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 8, 4);
        sqlite3_bind_int(st, 9, 0);
        sqlite3_bind_text(st, 10, kWhen, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 11, kWhen, -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) != SQLITE_DONE) std::abort();
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
}
BENCHMARK(BM_RawProtobufAndSqliteInsert);

}  // namespace

BENCHMARK_MAIN();
