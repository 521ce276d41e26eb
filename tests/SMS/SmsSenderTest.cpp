// A received SMS's sender and id, as the wire carries them (a serialized frame
// through the real decoder and dispatch): the sender is held as the address
// book's numbers are, so one sender is one conversation however it is
// written; an SMS without a sender opens none; and only this sender's stored
// SMS under the id is a redelivery: any other row with the id leaves the SMS
// an id of its own.

#include <YXDataStore.h>
#include <YXStoreTypes.h>
#include <YXTimeText.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "SMS/SmsTestFixture.h"
#include "client/SessionLinkReceiver.h"
#include "contacts/PhoneNumbers.h"
#include "dispatch/YXInboundDispatch.h"
#include "quelnet_client_message.pb.h"
#include "store/HistoryRow.h"
#include "support/ProtoText.h"

namespace {

class SmsSenderTest : public yx::test::SmsFixture {
  protected:
    void SetUp() override {
        SmsFixture::SetUp();
        services.heldNumber = [](std::string_view n) {
            return yx::phone::normaliseNumber(n, "US", true);
        };
        receiver = std::make_shared<yx::client::SessionLinkReceiver>(
            std::shared_ptr<YXSessionController>(&controller, [](YXSessionController*) {}));
    }

    void deliver(const std::string& sender, const std::string& id, const std::string& text,
                 const std::string& sentTime = "1700000000123") {
        std::string frame = "stSmsReq { stHdrs { ullTransId: 5 ";
        if (!sender.empty()) frame += "sMobNu: \"" + escaped(sender) + "\" ";
        frame += "} sDstMobNu: \"+15550000\" sSmsId: \"" + id + "\" ullSentTime: " + sentTime +
                 " sMessage: \"" + text + "\" }";
        const std::string bytes =
            yx::test::fromText<quelnet::msg>(frame).SerializePartialAsString();
        yx::dispatch::Receivers to;
        to.sms = receiver;
        yx::dispatch::handleAsyncResponse_ofMessageType(
            to, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, 365);
        pump();
    }

    // Protobuf text escapes for the control bytes of a sender.
    static std::string escaped(const std::string& s) {
        std::string out;
        for (const unsigned char c : s) {
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\%03o", c);
                out += buf;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
        return out;
    }

    std::string rowOf(const std::string& text) {
        yx::store::test::RawDb raw(dbPath());
        auto r = raw.row(
            "select remoteNumber, messageID, recordType, direction from history where data = ?",
            text);
        if (r.empty()) return "<no row>";
        return r[0].value_or("") + "|" + r[1].value_or("") + "|" + r[2].value_or("") + "|" +
               r[3].value_or("");
    }

    std::shared_ptr<yx::client::SessionLinkReceiver> receiver;
};

TEST_F(SmsSenderTest, SendersAreHeldAsContactsAndIdsAreTheSendersOwn) {
    // The user's SMS to another number and a chat message, under ids a
    // sender may name.
    ASSERT_TRUE(yx::store::insertHistoryRow(*store, {.remoteNumber = "+16502530009",
                                                     .recordType = YXRecordTypeSMS,
                                                     .direction = YXHistoryDirectionOutgoing,
                                                     .messageID = "U1",
                                                     .startTime = "2026-01-01 00:00:00.000",
                                                     .data = "the user's SMS",
                                                     .status = YXHistoryStatusSent})
                    .ok());
    ASSERT_TRUE(yx::store::insertHistoryRow(*store, {.remoteNumber = "+16502530009",
                                                     .recordType = YXRecordTypeText,
                                                     .direction = YXHistoryDirectionIncoming,
                                                     .messageID = "M1",
                                                     .startTime = "2026-01-01 00:00:00.000",
                                                     .data = "a chat message",
                                                     .status = YXHistoryStatusReceived})
                    .ok());
    constexpr char kHeld[] = "+16502530000";
    const struct {
        const char* name;
        std::string sender;
        const char* id;
        const char* key;  // the conversation it is stored in; null: not stored
        bool ownID;       // stored under an id of its own, not the one it carries
    } cases[] = {
        {"E.164", "+16502530000", "S1", kHeld, false},
        {"redelivery written without +", "16502530000", "S1", nullptr, false},
        {"spaces and brackets", "+1 (650) 253-0000", "S2", kHeld, false},
        {"national form", "650 253 0000", "S3", kHeld, false},
        {"bell and escape bytes",
         "+1650\a253\x1b"
         "0000",
         "S4", kHeld, false},
        {"another sender, the same id", "+16502530001", "S1", "+16502530001", true},
        {"redelivery of that one", "+1 650 253 0001", "S1", nullptr, false},
        {"the id of the user's SMS", kHeld, "U1", kHeld, true},
        {"redelivery of that one", kHeld, "U1", nullptr, false},
        {"the id of a chat message", kHeld, "M1", kHeld, true},
        {"no sender", "", "S5", nullptr, false},
        {"a sender of control bytes only", "\a\x1b\x7f", "S6", nullptr, false},
        {"the remains of an escape sequence", "\x1b[2J+16502530000", "S7", kHeld, false},
        {"letters around a number", "call+1 650 253 0000now", "S8", kHeld, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = "text " + std::to_string(n++);
        takeSent();
        posted.clear();
        deliver(c.sender, c.id, text);
        const auto acks = takeSent();
        ASSERT_EQ(acks.size(), 1u) << "acknowledged";
        EXPECT_EQ(yx::getString(acks[0], kSMSID), c.id) << "the service's id";
        if (!c.key) {
            EXPECT_EQ(rowOf(text), "<no row>");
            EXPECT_TRUE(posted.empty());
            continue;
        }
        const std::string row = rowOf(text);
        EXPECT_EQ(row.substr(0, row.find('|')), c.key);
        const std::string id =
            row.substr(row.find('|') + 1, row.find('|', row.find('|') + 1) - row.find('|') - 1);
        EXPECT_EQ(id != c.id, c.ownID) << id;
        EXPECT_EQ(row.substr(row.size() - 5), "|12|1");
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(yx::getString(posted[0].userInfo, kSMSID), id);
        EXPECT_EQ(yx::getString(posted[0].userInfo, kSMSFromNumber), c.key);
    }
    // The rows those ids named are as they were.
    EXPECT_EQ(rowOf("the user's SMS"), "+16502530009|U1|12|0");
    EXPECT_EQ(rowOf("a chat message"), "+16502530009|M1|3|1");
    yx::store::test::RawDb raw(dbPath());
    EXPECT_EQ(raw.value("select count(*) from history where remoteNumber = ''"), "0");
}

// An SMS keeps its sender's time unless it lies ahead of its arrival by more
// than a few minutes, or is zero, negative or out of range: then its arrival.
TEST_F(SmsSenderTest, AnSmsFromAheadIsKeptAtItsArrival) {
    using namespace std::chrono;
    const YXDate arrival = YXDate(milliseconds(1'800'000'000'250));
    clock->setNow(arrival);
    const auto ms = [](YXDate d) {
        return std::to_string(duration_cast<milliseconds>(d.time_since_epoch()).count());
    };
    const struct {
        const char* name;
        std::string wire;
        YXDate kept;
    } cases[] = {
        {"an hour behind", ms(arrival - 1h), arrival - 1h},
        {"a minute ahead", ms(arrival + 1min), arrival + 1min},
        {"a day ahead", ms(arrival + 24h), arrival},
        {"ten years ahead", ms(arrival + 24h * 3653), arrival},
        {"zero", "0", arrival},
        {"negative", "18446744073709551611", arrival},
        {"int64 max", "9223372036854775807", arrival},
        {"seconds, not milliseconds", std::to_string(1'800'000'000),
         YXDate(milliseconds(1'800'000'000))},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = "timed " + std::to_string(++n);
        deliver("+16502530000", "T" + std::to_string(n), text, c.wire);
        yx::store::test::RawDb raw(dbPath());
        const auto r = raw.row("select startTime from history where data = ?", text);
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(r[0].value_or(""), yx::stringForTimestamp(c.kept));
    }
}

}  // namespace
