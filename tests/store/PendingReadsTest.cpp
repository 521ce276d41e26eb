// The reads of unfinished work: which rows count as pending for each of them,
// in which order, and how the two row reads differ.

#include "store/StoreFixture.h"

#include <YXKeys.h>
#include <YXTimeText.h>

#include <string>
#include <vector>

namespace yx::store::test {
namespace {

// Checks the store's reads of unfinished rows by writing rows straight into the history table and
// comparing what each read returns. Rows go in through a raw database handle, so a test can set up
// any mix of status, transfer state and NULL columns without the store's own write path. The store
// then reads the same database, and its answers are reduced to message IDs or compared field by
// field. One test covers selection and order, one how the two row reads map the same columns, and
// the last what happens when the table is gone.
class PendingReadsTest : public StoreFixture {
  protected:
    void SetUp() override {
        // The base fixture is set up before its openStore() and dbPath() are used. The store is
        // opened before the raw handle because the tests insert into history without creating it.
        StoreFixture::SetUp();
        store = openStore();
        raw = std::make_unique<RawDb>(dbPath());
    }

    // Holds only the columns that decide selection and order; insert() fixes recordType and
    // direction at 0. The pointers are not owned, so they must outlive the call, as string
    // literals do. A null localPath becomes SQL NULL, not an empty string.
    struct Row {
        const char* id;
        const char* number;
        int status;
        int transfer;
        int recordingFlag;
        const char* start;
        const char* localPath = nullptr;
    };
    void insert(const Row& r) {
        // Builds an SQL literal, doubling each single quote so that O'Brien is written as
        // 'O''Brien' and stored with one quote.
        const auto text = [](const char* s) {
            if (!s) return std::string("NULL");
            std::string quoted = "'";
            for (const char* p = s; *p; ++p)
                quoted += *p == '\'' ? std::string("''") : std::string(1, *p);
            return quoted + "'";
        };
        raw->exec(
            "INSERT INTO history (messageID, remoteNumber, recordType, direction, status, "
            "transferStatus, recordingFlag, startTime, localPath) VALUES (" +
            text(r.id) + ", " + text(r.number) + ", 0, 0, " + std::to_string(r.status) + ", " +
            std::to_string(r.transfer) + ", " + std::to_string(r.recordingFlag) + ", " +
            text(r.start) + ", " + text(r.localPath) + ")");
    }

    static std::vector<std::string> ids(
        const std::optional<std::vector<std::shared_ptr<YXHistory>>>& rows) {
        std::vector<std::string> out;
        // A read that gave no result gets a marker of its own, so it can't pass for a read that
        // found no rows, which yields an empty list.
        if (!rows) return {"<nullopt>"};
        for (const auto& h : *rows) out.push_back(h->messageID().value_or("<null>"));
        return out;
    }

    // Members are destroyed in reverse order, so the raw handle goes before the store.
    std::unique_ptr<YXDataStore> store;
    std::unique_ptr<RawDb> raw;
};

TEST_F(PendingReadsTest, WhatCountsAsPendingAndInWhichOrder) {
    const std::vector<Row> rows = {
        // Conversation A: accepted but its download waits (counts), not accepted,
        // receipt not sent, receipt sent (does not count).
        {"a-download", "A", 1, 1, 0, "2026-01-02 10:00:03.000"},
        {"a-pending", "A", 0, 0, 0, "2026-01-02 10:00:01.000"},
        {"a-received", "A", 4, 0, 0, "2026-01-02 10:00:02.000"},
        {"a-receipt-sent", "A", 5, 0, 0, "2026-01-02 10:00:00.000"},
        {"a-delivered", "A", 2, 0, 0, "2026-01-02 09:59:00.000"},
        {"b-pending", "B", 0, 0, 0, "2026-01-02 09:00:00.000"},
        {"c-delivered", "C", 2, 0, 0, "2026-01-02 08:00:00.000"},
        // Conversation F: only a download that failed (fetched again, so it counts).
        {"f-failed", "F", 5, 4, 0, "2026-01-02 04:00:00.000"},
        // A number holding a quote is matched as a bound value.
        {"q-pending", "O'Brien", 0, 1, 0, "2026-01-02 11:00:00.000"},
        // Recordings: waiting for upload, uploaded, not a recording.
        {"rec-waiting", "D", 6, 5, 1, "2026-01-02 07:00:00.000", "call-1.m4a"},
        {"rec-uploaded", "D", 6, 7, 1, "2026-01-02 06:00:00.000", "call-2.m4a"},
        {"rec-none", "D", 6, 5, 0, "2026-01-02 05:00:00.000", "call-3.m4a"},
        {"rec-no-file", "E", 6, 5, 1, "2026-01-02 07:30:00.000", nullptr},
    };
    for (const auto& r : rows) insert(r);

    // Numbers come oldest first by their pending rows: F at 04:00, B at 09:00, A from 10:00:01,
    // O'Brien at 11:00. C has only a delivered row, and the recording rows of D and E don't count
    // here.
    EXPECT_EQ(store->fetchNumbersWithPendingRequests(),
              (std::vector<std::string>{"F", "B", "A", "O'Brien"}));

    // An empty list means the read succeeded and found nothing. The two lists differ by design:
    // f-failed (status 5, transfer 4) is a download but not a request, while a-received (status 4,
    // transfer 0) is the reverse.
    struct Case {
        const char* number;
        std::vector<std::string> requests;
        std::vector<std::string> downloads;
    };
    const std::vector<Case> cases = {
        {"A", {"a-pending", "a-received", "a-download"}, {"a-download"}},
        {"B", {"b-pending"}, {}},
        {"C", {}, {}},
        {"F", {}, {"f-failed"}},
        {"O'Brien", {"q-pending"}, {"q-pending"}},
        {"O'Brien' OR '1'='1", {}, {}},
        {"nobody", {}, {}},
    };
    // Conversation A is inserted out of time order, so the expected order a-pending, a-received,
    // a-download comes from startTime. The number with OR in it must match as one whole text,
    // hence no rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(ids(store->fetchPendingRequestsByNumber(c.number)), c.requests);
        EXPECT_EQ(ids(store->fetchPendingDownloadsByNumber(c.number)), c.downloads);
    }

    const auto recordings = store->fetchPendingCallRecordings();
    ASSERT_TRUE(recordings);
    // Whole dictionaries are compared, so a recording with no localPath must lack the file name
    // key altogether rather than carry an empty value.
    EXPECT_EQ(*recordings, (std::vector<yx::Dictionary>{
                               {{kQZMessageID, "rec-waiting"}, {kQZFileName, "call-1.m4a"}},
                               {{kQZMessageID, "rec-no-file"}}}));
}

TEST_F(PendingReadsTest, RequestsAndDownloadsReadTheRowDifferently) {
    const std::string start = "2026-01-02 10:00:03.250";
    // Status 4 with transfer 1 puts this row in both reads. The NULL columns show how each read
    // maps a missing value.
    raw->exec(
        "INSERT INTO history (messageID, remoteNumber, memberNumber, recordType, direction, "
        "status, transferStatus, startTime, deliveredTime, localPath, fileName, fileSize, "
        "contentType, thumbnail, thumbnailStatus, data, latpos, lonpos) VALUES ('photo', 'A', "
        "NULL, 1, 1, 4, 1, '" +
        start + "', NULL, NULL, 'p.jpg', 1234, 'image/jpeg', 'thumb.jpg', 2, NULL, 1.5, -2.25)");
    // Starts an hour after the photo row, so it is at index 1 in both results.
    raw->exec(
        "INSERT INTO history (messageID, remoteNumber, status, transferStatus, startTime, "
        "localPath, thumbnail) VALUES ('escape', 'A', 0, 1, '2026-01-02 11:00:00.000', "
        "'f.bin', '../outside.jpg')");
    // A clock correction must not move the times read back.
    clock->setOffset(3600);

    const auto requests = store->fetchPendingRequestsByNumber("A");
    const auto downloads = store->fetchPendingDownloadsByNumber("A");
    // These are fatal checks because the code below dereferences both results and indexes them up
    // to 1.
    ASSERT_TRUE(requests && downloads);
    ASSERT_EQ(requests->size(), 2u);
    ASSERT_EQ(downloads->size(), 2u);

    // Fields that both reads must map alike. NULL memberNumber and data become empty strings,
    // while a NULL deliveredTime stays without a value.
    for (const auto* h : {(*requests)[0].get(), (*downloads)[0].get()}) {
        EXPECT_EQ(h->remoteNumber(), "A");
        EXPECT_EQ(h->memberNumber(), "");
        EXPECT_EQ(h->data(), "");
        EXPECT_EQ(h->recordType(), 1);
        EXPECT_EQ(h->direction(), 1);
        EXPECT_EQ(h->status(), 4);
        EXPECT_EQ(h->transferStatus(), 1);
        EXPECT_EQ(h->thumbnailStatus(), 2);
        EXPECT_EQ(h->fileSize(), 1234);
        EXPECT_EQ(h->fileName(), "p.jpg");
        EXPECT_EQ(h->contentType(), "image/jpeg");
        EXPECT_DOUBLE_EQ(h->latpos(), 1.5);
        EXPECT_DOUBLE_EQ(h->lonpos(), -2.25);
        EXPECT_EQ(h->startTime(), yx::dateFromTimestampString(start));
        EXPECT_FALSE(h->deliveredTime().has_value());
    }
    const YXHistory& request = *(*requests)[0];
    const YXHistory& download = *(*downloads)[0];
    // From here the reads differ: the request keeps a NULL localPath as no value and joins the
    // thumbnail to the data folder, while the download gives an empty string and the name as
    // stored.
    EXPECT_EQ(request.localPath(), std::nullopt);
    EXPECT_EQ(download.localPath(), "");
    EXPECT_EQ(request.thumbnailPath(), (store->dataFolder() / "thumb.jpg").string());
    EXPECT_EQ(download.thumbnailPath(), "thumb.jpg");

    // A stored name that leaves the data folder gives no path there.
    EXPECT_EQ((*requests)[1]->thumbnailPath(), "");
    EXPECT_EQ((*requests)[1]->localPath(), "f.bin");
    EXPECT_EQ((*downloads)[1]->thumbnailPath(), "../outside.jpg");
}

TEST_F(PendingReadsTest, AQueryThatCannotBePreparedAnswersNothingAndIsLogged) {
    // Dropped through the raw handle, so the store's own connection isn't told directly.
    raw->exec("DROP TABLE history");
    LogCapture log;
    // The first statement meets the change only when it runs (its rows end
    // there); from then on the store's connection knows the table is gone.
    const auto numbers = store->fetchNumbersWithPendingRequests();
    // Either outcome is accepted here, but this read must stay first: the strict nullopt checks
    // below rely on it having made the connection notice the change.
    EXPECT_TRUE(!numbers || numbers->empty());
    EXPECT_EQ(store->fetchPendingRequestsByNumber("A"), std::nullopt);
    EXPECT_EQ(store->fetchPendingDownloadsByNumber("A"), std::nullopt);
    EXPECT_EQ(store->fetchPendingCallRecordings(), std::nullopt);
    EXPECT_TRUE(log.contains("fetchPendingCallRecordings")) << testing::PrintToString(log.lines());
}

}  // namespace
}  // namespace yx::store::test
