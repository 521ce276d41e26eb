// Cost of one text at each end with a long history in the store: the same
// sending and receiving paths as chat_send_bench (the chat object, its store on
// a real SQLite file, the link replaced by an encoder that counts bytes), over
// a file that already holds 10k or 1M history rows. A client that runs for days
// gathers such a history, so each figure at 1M should stay near the same at 10k.
//
//   send: YXChat::sendMessage, then the main-queue tasks it leaves;
//   receive: a kind 9 frame through the inbound dispatch into the chat object,
//     then its main-queue tasks (acknowledgement, delivery receipt, row
//     update, notification);
//   round: one of each, as a conversation goes.
//
// The files are filled through a raw connection opened as the store opens
// its own (RawSqlite.h); nothing raw is timed here.
//
// Each file is made once per run by one bulk insert: 1,000 conversations of
// uneven size (the measured one is among the largest), 5% of them groups, 0.5%
// unread rows, and the search index folded once, as an app that searched once
// would leave it; then the chat object receives 2% of that many messages
// (200 and 20k), as a process that has run for a while has. The rows the
// measured loop adds stay in the file, a few thousand beside the history.
// Logging is off, as in the usual case. Each insert commits and syncs on its
// own, as in the app, so the wall time holds the disk's (TMPDIR=/dev/shm
// leaves it out); the CPU time is the figure to compare.

#include <YXChat.h>
#include <YXDataStore.h>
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
#include "store/Schema.h"
#include "store/StoreSeams.h"

#include "quelnet_client_message.pb.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kConversations = 1000;
constexpr char kSelf[] = "+15550100";
const std::string kText(200, 'x');

std::string conversation(int i) {
    char buf[32];
    if (i % 20 == 0) {
        std::snprintf(buf, sizeof buf, "GROUP-%04d", i);
    } else {
        std::snprintf(buf, sizeof buf, "+1555%06d", i);
    }
    return buf;
}
// The conversation measured: the second largest, a one-to-one chat.
const std::string kPeer = conversation(1);

void exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK)
        std::fprintf(stderr, "%s: %s\n", sql, err ? err : "?");
    sqlite3_free(err);
}

// A store over a file with `rows` history rows and a chat object on it; made
// on first use and kept for the run (the 1M-row file is some 300 MB and goes
// with the run).
struct World {
    explicit World(int rows) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp && *tmp ? tmp : "/tmp") + "/yx-chat-history-bench-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        dir = pattern;
        yx::platform::setConsoleSink([](std::string_view) {});
        store = yx::store::DataStoreFactory::make(
            dir, std::make_shared<yx::store::MemoryStoreSettings>(), nullptr, &center);
        if (!store->openDatabaseConnection()) std::abort();
        fill(rows);
        services.send = [this](const YXRequest& r) {
            bytes += yx::bench::encodeRequest(kSelf, r).size();
        };
        services.registry = &registry;
        services.store = store.get();
        services.center = &center;
        services.mainLoop = &mainLoop;
        services.controller = &controller;
        services.loginId = [] { return std::optional<std::string>(kSelf); };
        chat = yx::chat::ChatFactory::forNumber(services, kPeer, {});
        receiver = std::make_shared<yx::bench::ToChat>(chat);
        receivers.chat = receiver;
        // A client that has gathered a long history has also received part of
        // it while running: its chat objects have announced as many messages.
        for (int i = 0; i < rows / 50; ++i) receive();
    }
    ~World() {
        chat.reset();
        store.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // Uneven sizes: conversation i gets a share falling off as 1/(i+1).
    void fill(int rows) {
        sqlite3* db = yx::bench::openRawConnection(dir / yx::store::schema::kDatabaseFileName);
        std::vector<double> weight(kConversations);
        double total = 0;
        for (int i = 0; i < kConversations; ++i) total += weight[i] = 1.0 / (i + 1);
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> pct(0, 999);
        exec(db, "BEGIN");
        sqlite3_stmt* ins = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO history (remoteNumber, memberNumber, recordType, "
                           "direction, messageID, data, status, startTime, deliveredTime, "
                           "endTime, groupStatus, starChat, msgStatus) VALUES (?1, ?2, ?3, ?4, "
                           "?5, ?6, ?7, ?8, ?8, ?8, 0, 0, 0)",
                           -1, &ins, nullptr);
        const char* words[] = {"hello", "see you", "on my way", "thanks", "ok", "lunch?"};
        long long seq = 0;
        for (int c = 0; c < kConversations; ++c) {
            const std::string number = conversation(c);
            const bool group = c % 20 == 0;
            const int count = std::max(1, static_cast<int>(rows * weight[c] / total));
            for (int k = 0; k < count; ++k, ++seq) {
                // Time order interleaves the conversations, all before the
                // measured messages.
                const long long t = seq * 997 % (static_cast<long long>(rows) * 3);
                char ts[40];
                std::snprintf(ts, sizeof ts, "2025-%02lld-%02lld %02lld:%02lld:%02lld.%03lld",
                              1 + t / 2678400 % 12, 1 + t / 86400 % 28, t / 3600 % 24, t / 60 % 60,
                              t % 60, seq % 1000);
                const int roll = pct(rng);
                const int type = roll < 20 ? 4 : roll < 30 ? 18 : roll < 40 ? 12 : 3;
                const int status = roll % 200 == 1 ? 5 : 1;  // 0.5% unread
                const std::string id = "id-" + std::to_string(seq);
                sqlite3_bind_text(ins, 1, number.c_str(), -1, SQLITE_TRANSIENT);
                if (group) {
                    sqlite3_bind_text(ins, 2, "+15559999999", -1, SQLITE_STATIC);
                } else {
                    sqlite3_bind_null(ins, 2);
                }
                sqlite3_bind_int(ins, 3, type);
                sqlite3_bind_int(ins, 4, roll % 2);
                sqlite3_bind_text(ins, 5, id.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(ins, 6, words[roll % 6], -1, SQLITE_STATIC);
                sqlite3_bind_int(ins, 7, status);
                sqlite3_bind_text(ins, 8, ts, -1, SQLITE_TRANSIENT);
                sqlite3_step(ins);
                sqlite3_reset(ins);
            }
        }
        sqlite3_finalize(ins);
        exec(db, "COMMIT");
        sqlite3_close_v2(db);
        for (int c = 0; c < kConversations; c += 20)
            (void)store->addGroup_withName_description_andPhoto(conversation(c), "group", "", "");
        // A first search folds the bulk rows into the search index.
        (void)store->searchChatHistoryRecordsWithRecordType_withText(3, "zymurgy");
    }

    void drain() {
        while (mainLoop.runOnce()) {
        }
    }

    std::string frame(std::uint64_t n) const {
        quelnet::msg envelope;
        envelope.set_uversion(1);
        auto* m = envelope.mutable_stchatreq();
        m->mutable_sthdrs()->set_smobnu(kPeer);
        m->mutable_sthdrs()->set_sclientid("Demo-iOS");
        m->mutable_sthdrs()->set_ulltransid(n);
        m->set_sdstmobnu(kSelf);
        char id[40];
        std::snprintf(id, sizeof id, "1B4E28BA-2FA1-11D2-883F-%012llX",
                      static_cast<unsigned long long>(n));
        m->set_uchatid(id);
        m->set_usendtime(1767261600123);
        m->set_stchattype(quelnet::E_TEXTPLAIN);
        m->set_datalen(static_cast<std::uint32_t>(kText.size()));
        m->set_data(kText);
        return envelope.SerializePartialAsString();
    }

    void receive() {
        const std::string f = frame(++received);
        yx::dispatch::handleAsyncResponse_ofMessageType(
            receivers, std::span(reinterpret_cast<const std::uint8_t*>(f.data()), f.size()), 9);
        drain();
    }
    void send() {
        benchmark::DoNotOptimize(chat->sendMessage(kText));
        drain();
    }

    std::filesystem::path dir;
    yx::platform::NotificationCenter center;
    yx::platform::RunLoop mainLoop{"bench-main"};
    YXIDGenerator registry{mainLoop};
    YXSessionController controller{registry, [](const YXRequest&) {}};
    std::unique_ptr<YXDataStore> store;
    yx::ChatServices services;
    std::shared_ptr<YXChat> chat;
    std::shared_ptr<yx::bench::ToChat> receiver;
    yx::dispatch::Receivers receivers;
    std::uint64_t received = 0;
    std::size_t bytes = 0;
};

World& world(int rows) {
    static std::map<int, std::unique_ptr<World>> worlds;
    auto& slot = worlds[rows];
    if (!slot) slot = std::make_unique<World>(rows);
    return *slot;
}

// A few untimed rounds first, so that every figure starts from the
// connection's cache and statements as a running client has them.
template <typename F>
void timed(benchmark::State& state, F&& once) {
    for (int i = 0; i < 20; ++i) once();
    for (auto _ : state) once();
    state.SetItemsProcessed(state.iterations());
}

void BM_Send(benchmark::State& state) {
    World& w = world(static_cast<int>(state.range(0)));
    timed(state, [&] { w.send(); });
}
void BM_Receive(benchmark::State& state) {
    World& w = world(static_cast<int>(state.range(0)));
    timed(state, [&] { w.receive(); });
}
void BM_Round(benchmark::State& state) {
    World& w = world(static_cast<int>(state.range(0)));
    timed(state, [&] {
        w.send();
        w.receive();
    });
}

#define SIZES ->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond)

BENCHMARK(BM_Send) SIZES;
BENCHMARK(BM_Receive) SIZES;
BENCHMARK(BM_Round) SIZES;

}  // namespace

BENCHMARK_MAIN();
