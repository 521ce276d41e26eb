// A seeded random run of writes, checked against an in-memory model of what the
// rows must hold, with the store closed and reopened on the way.

#include <map>
#include <random>

#include "store/StoreFixture.h"

namespace yx::store::test {
namespace {

// Keeps a plain map of expected rows beside a real store, puts both through the same random
// inserts, status changes, remote deletes, edits and deletes, and compares them every 50 steps,
// before and after a reopen. This struct is one expected row and holds just the fields that the
// comparison reads.
struct ModelRow {
    std::int64_t status = 0;
    std::string data;
    std::int64_t msgStatus = 0;
};

TEST(StoreModelTest, RandomWritesMatchTheModelAcrossReopens) {
    TempDir dir{"yx-store"};
    yx::platform::NotificationCenter center;
    auto settings = std::make_shared<MemoryStoreSettings>();
    auto clock = std::make_shared<ManualStoreClock>();
    // The folder, settings and clock are shared by every open, so a reopened store finds what the
    // last one left. EXPECT is used since ASSERT cannot stand in a lambda that returns a value.
    auto open = [&] {
        auto s = DataStoreFactory::make(dir.path(), settings, clock, &center);
        EXPECT_TRUE(s->openDatabaseConnection());
        return s;
    };
    yx::test::ConsoleCapture quiet;
    auto store = open();

    std::mt19937 rng(20261213);  // fixed: a failure replays exactly
    // Plain modulo on mt19937 gives the same numbers with every standard library, which
    // uniform_int_distribution does not promise. An added or removed draw shifts all later steps.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // The length 3 keeps the NUL inside the text; "\xff" is not valid UTF-8, and "" must read back
    // as empty text, not as nil.
    const std::string bodies[] = {"plain", "it's", "\"q\"", std::string("a\0b", 3), "\xff", ""};
    std::map<std::string, ModelRow> model;

    auto check = [&](int step) {
        SCOPED_TRACE("after step " + std::to_string(step));
        for (int i = 0; i < 12; ++i) {
            const std::string id = "id" + std::to_string(i);
            auto row = store->getHistoryRecordByID(id);
            auto it = model.find(id);
            // Absent ids are checked too, so a deleted row that came back fails here. Past this
            // line `it` is valid whenever `row` is set. A failure leaves only this lambda; the run
            // goes on.
            ASSERT_EQ(it != model.end(), row != nullptr) << id;
            if (!row) continue;
            EXPECT_EQ(it->second.status, row->status()) << id;
            EXPECT_EQ(std::optional<std::string>(it->second.data), row->data()) << id;
            EXPECT_EQ(it->second.msgStatus, row->msgStatus()) << id;
        }
    };

    for (int step = 1; step <= 300; ++step) {
        const std::string id = "id" + std::to_string(pick(12));
        const std::string& body = bodies[pick(6)];
        switch (pick(7)) {
            case 0:
            case 1: {
                const std::int64_t status = pick(7);
                store
                    ->addHistoryRecord_sentToNumber_forMessage_memberNumber_timestamp_direction_status_groupStatusType(
                        id, "+1", body, "", "2026-01-01 00:00:00.000", 0, status, 0);
                // An id already present keeps its row: try_emplace changes nothing, and the
                // store's insert must not either.
                model.try_emplace(id, ModelRow{status, body, 0});
                break;
            }
            case 2:
            case 3: {
                const std::int64_t status = pick(14);
                (void)store->historyRecord_updateStatus_timestamp(id, status,
                                                                  "2026-01-01 00:00:01.000");
                // A status only rises: 5 then 3 stays 5, 5 then 11 becomes 11. An absent id
                // creates no row.
                if (auto it = model.find(id); it != model.end() && it->second.status < status) {
                    it->second.status = status;
                }
                break;
            }
            case 4: {
                const std::int64_t status = pick(2) ? 11 : 13;
                (void)store
                    ->addWaterMarkForRemoteDeleteMessagesWithID_withMessage_andWithStatus_andRecordType(
                        id, body, status, 3);
                // Unlike a status update, this overwrites whatever is there, so 13 may become 11,
                // and an edited row's msgStatus 2 returns to 0.
                if (auto it = model.find(id); it != model.end())
                    it->second = ModelRow{status, body, 0};
                break;
            }
            case 5:
                (void)store->updateEditedMsgWithText_forMessageID(body, id);
                // A row deleted for everyone (11, 13) stays deleted.
                if (auto it = model.find(id);
                    it != model.end() && it->second.status != 11 && it->second.status != 13)
                    it->second = ModelRow{0, body, 2};
                break;
            case 6:
                (void)store->deleteHistoryRecord(id);
                model.erase(id);
                break;
        }
        if (step % 50 == 0) {
            check(step);
            // Close first: assigning open() directly would open the second store while the first
            // still lives.
            store.reset();
            store = open();
            check(step);
        }
    }
}

}  // namespace
}  // namespace yx::store::test
