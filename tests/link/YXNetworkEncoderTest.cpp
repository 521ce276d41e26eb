// The request encoder: connection check, login gate, common header, envelope,
// the account and chat cases, and what reaches the log.

#include "link/LinkHarness.h"

#include "proto/Wire.h"
#include "quelnet_client_message.pb.h"

#include <YXKeys.h>
#include <yx/Platform.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace yx::test {
namespace {

struct Sent {
    std::int32_t kind = 0;
    std::vector<std::uint8_t> header;  // the 10 header bytes as written
    quelnet::msg envelope;
    std::size_t payloadSize = 0;
};

// Every frame written so far, parsed.
std::vector<Sent> sentFrames(const FakeOutputStream& out) {
    std::vector<Sent> result;
    FrameCutter cutter;
    cutter.append(out.written());
    cutter.append(std::vector<std::uint8_t>{0});
    FrameCutter::Frame f;
    while (cutter.peek(f) == FrameCutter::Status::Frame) {
        Sent s;
        s.kind = f.kind;
        s.payloadSize = f.payload.size();
        s.header.assign(f.payload.data() - kFrameHeaderSize, f.payload.data());
        EXPECT_TRUE(wire::parsePartial(f.payload.data(), f.payload.size(), &s.envelope).parsed);
        result.push_back(std::move(s));
        cutter.consume();
    }
    return result;
}

class Encoder {
  public:
    Encoder() : pair(h.openOnTestLoop()) {
        h.link->setDisappearTimeHandler(
            [this](const std::string& remote, const std::string& id, std::int64_t sentMs) {
                stamps.push_back(remote + "|" + id + "|" + std::to_string(sentMs));
            });
    }
    void send(const YXRequest& r) {
        h.link->sendAsyncRequest(r);
        h.pump();
    }
    void login(std::optional<std::string> id = "15550001") {
        YXRequest r{{kQZMessageType, 7}, {kQZPasswordHash, "hash"}};
        if (id) r[kQZLoginId] = *id;
        send(r);
    }
    std::vector<Sent> sent() const { return sentFrames(*pair.output); }
    std::vector<std::int32_t> sentKinds() const {
        std::vector<std::int32_t> k;
        for (const auto& s : sent()) k.push_back(s.kind);
        return k;
    }

    LinkHarness h;
    FakePair pair;
    std::vector<std::string> stamps;
};

YXRequest chat(std::initializer_list<std::pair<const std::string, Value>> extra = {}) {
    YXRequest r{{kQZMessageType, 9},
                {kQZRemoteNumber, "15550002"},
                {kQZMessageID, "MSG-1"},
                {kQZSequenceNumber, 0},
                {kQZTimestamp, std::int64_t{1700000000123}},
                {kQZChatType, 1},
                {kQZReportFlags, 0},
                {kQZChatMessage, "hi"}};
    for (const auto& [k, v] : extra) r[k] = v;
    return r;
}

TEST(YXNetworkEncoderTest, WithoutAConnectionEverythingIsDroppedSilently) {
    LogCapture log;
    LinkHarness h;
    h.link->sendAsyncRequest({{kQZMessageType, 7}, {kQZLoginId, "15550001"}});
    h.link->sendAsyncRequest({{kQZMessageType, 500}});
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(h.link->loginID().has_value());  // the login case never ran
}

TEST(YXNetworkEncoderTest, LoginGateBeforeAnyLogin) {
    struct Row {
        std::int32_t kind;
        bool sent;
    };
    // The five kinds of sign-up, activation, login, deactivation and a new code
    // pass; everything else waits for a login, unhandled kinds included.
    const std::vector<Row> rows = {{1, true},  {3, true},  {7, true},    {251, true}, {345, true},
                                   {9, false}, {2, false}, {500, false}, {0, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        Encoder e;
        LogCapture log;
        e.send({{kQZMessageType, row.kind}});
        EXPECT_EQ(e.sentKinds(),
                  row.sent ? std::vector<std::int32_t>{row.kind} : std::vector<std::int32_t>{});
        if (!row.sent) {
            EXPECT_TRUE(log.lines().empty());
        }
    }
}

TEST(YXNetworkEncoderTest, CommonHeaderAndEnvelope) {
    Encoder e;
    e.login("15550001");
    e.send(chat());                            // sender from the login
    e.send(chat({{kQZLoginId, "15559999"}}));  // the request's own login id
    e.send(chat({{kQZTransactionId, 42}}));
    e.send(chat({{kQZTransactionId, -2}}));  // widened with its sign
    const auto sent = e.sent();
    ASSERT_EQ(sent.size(), 5u);
    struct Row {
        std::size_t index;
        const char* sender;
        std::uint64_t transId;
    };
    const std::vector<Row> rows = {{1, "15550001", 0},
                                   {2, "15559999", 0},
                                   {3, "15550001", 42},
                                   {4, "15550001", 0xFFFFFFFFFFFFFFFEull}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.index);
        const auto& env = sent[row.index].envelope;
        EXPECT_EQ(env.uversion(), 1u);
        ASSERT_TRUE(env.has_stchatreq());
        const auto& hdr = env.stchatreq().sthdrs();
        EXPECT_EQ(hdr.smobnu(), row.sender);
        EXPECT_EQ(hdr.sclientid(), "Demo-iOS");
        EXPECT_TRUE(hdr.has_ulltransid());  // present even when 0
        EXPECT_EQ(hdr.ulltransid(), row.transId);
    }
}

TEST(YXNetworkEncoderTest, ChatFrameHeaderCarriesKindAndEnvelopeLength) {
    Encoder e;
    e.login();
    e.send(chat());
    const auto sent = e.sent();
    ASSERT_EQ(sent.size(), 2u);
    const auto n = static_cast<std::uint32_t>(sent[1].payloadSize);
    const std::vector<std::uint8_t> expected = {0,
                                                0,
                                                0,
                                                9,
                                                static_cast<std::uint8_t>(n >> 24),
                                                static_cast<std::uint8_t>(n >> 16),
                                                static_cast<std::uint8_t>(n >> 8),
                                                static_cast<std::uint8_t>(n),
                                                0x0D,
                                                0x0A};
    EXPECT_EQ(sent[1].header, expected);
    std::string reencoded;
    ASSERT_TRUE(wire::serializePartial(sent[1].envelope, &reencoded));
    EXPECT_EQ(reencoded.size(), n);
}

TEST(YXNetworkEncoderTest, UnhandledKindsAfterLoginAreLoggedAndNotSent) {
    for (std::int32_t kind : {500, 2, 400, 319}) {
        SCOPED_TRACE(kind);
        Encoder e;
        e.login();
        LogCapture log;
        e.send({{kQZMessageType, kind}});
        EXPECT_EQ(e.sentKinds(), std::vector<std::int32_t>{7});
        EXPECT_TRUE(log.contains("Error: unhandled request " + std::to_string(kind)));
    }
}

TEST(YXNetworkEncoderTest, LoginWithoutLoginIdClosesTheGateAgain) {
    Encoder e;
    e.login("15550001");
    e.login(std::nullopt);
    e.send(chat());
    EXPECT_EQ(e.sentKinds(), (std::vector<std::int32_t>{7, 7}));
    EXPECT_FALSE(e.h.link->loginID().has_value());
}

TEST(YXNetworkEncoderTest, LoginFields) {
    Encoder e;
    LogCapture log;
    e.send({{kQZMessageType, 7},
            {kQZLoginId, "15550001"},
            {kQZPasswordHash, "hash"},
            {kQZOSType, 2},
            {kQZOSVersion, "12"},
            {kQZAppName, "Demo"},
            {kQZRemoteDeviceToken, "remote"},
            {kQZVoipDeviceToken, "voip"},
            {kQZFeaturesSupported, 0},
            {kQZAppKey, "key"}});
    const auto sent = e.sent();
    ASSERT_EQ(sent.size(), 1u);
    const auto& m = sent[0].envelope.stloginreq();
    EXPECT_EQ(m.spasshash(), "hash");
    EXPECT_EQ(m.stosname(), 2);
    EXPECT_EQ(m.spushdevtoken(), "remote");
    EXPECT_EQ(m.siosvoippushdevtoken(), "voip");
    EXPECT_TRUE(m.has_ufeaturessupported());
    EXPECT_FALSE(m.has_sbrandpin());
    EXPECT_FALSE(m.has_sdeviceid());
    ASSERT_TRUE(m.has_sappdetails());
    EXPECT_EQ(m.sappdetails().sappid(), "key");
    EXPECT_TRUE(m.sappdetails().has_sappsecret());
    EXPECT_EQ(m.sappdetails().sappsecret(), "");
    EXPECT_TRUE(log.contains("kQZFeaturesSupported is set"));
    EXPECT_EQ(e.h.link->loginID(), "15550001");
}

TEST(YXNetworkEncoderTest, ChatMessageFeatures) {
    struct Row {
        const char* name;
        YXRequest request;
        bool reply, forward, edit;
        const char* oldChatId;  // nullptr: unset
    };
    const std::vector<Row> rows = {
        {"plain", chat(), false, false, false, nullptr},
        {"reply", chat({{kQZisReply, 1}, {kQZOldChatId, "OLD"}}), true, false, false, "OLD"},
        {"reply flag zero", chat({{kQZisReply, 0}, {kQZOldChatId, "OLD"}}), false, false, false,
         nullptr},
        {"forward keeps no old id", chat({{kQZisForwarded, 1}, {kQZOldChatId, "OLD"}}), false, true,
         false, nullptr},
        {"edit", chat({{kQZisEdit, 1}}), false, false, true, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Encoder e;
        e.login();
        e.send(row.request);
        const auto sent = e.sent();
        ASSERT_EQ(sent.size(), 2u);
        const auto& m = sent[1].envelope.stchatreq();
        EXPECT_EQ(m.sdstmobnu(), "15550002");
        EXPECT_EQ(m.uchatid(), "MSG-1");
        EXPECT_EQ(m.usendtime(), 1700000000123u);
        EXPECT_EQ(m.stchattype(), 1);
        EXPECT_EQ(m.has_bisreply(), row.reply);
        EXPECT_EQ(m.has_bisforward(), row.forward);
        EXPECT_EQ(m.has_bisedit(), row.edit);
        EXPECT_EQ(m.has_soldchatid(), row.oldChatId != nullptr);
        if (row.oldChatId) {
            EXPECT_EQ(m.soldchatid(), row.oldChatId);
        }
        EXPECT_FALSE(m.has_ufilesize());
        EXPECT_FALSE(m.has_scaption());
    }
}

TEST(YXNetworkEncoderTest, ChatBodyLengthIsCountedInUtf16Units) {
    struct Row {
        const char* name;
        std::string text;
        std::uint32_t dataLen;
    };
    const std::vector<Row> rows = {
        {"ascii", "abc", 3},
        {"three accented letters (6 bytes)", "\xC3\xA9\xC3\xA8\xC3\xAA", 3},
        {"three emoji (12 bytes)", "\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82", 6},
        {"empty", "", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Encoder e;
        e.login();
        e.send(chat({{kQZChatMessage, row.text}, {kQZFileSize, 0}}));
        const auto sent = e.sent();
        ASSERT_EQ(sent.size(), 2u);
        const auto& m = sent[1].envelope.stchatreq();
        EXPECT_EQ(m.datalen(), row.dataLen);
        EXPECT_EQ(m.data(), row.text);
        EXPECT_TRUE(m.has_ufilesize());  // present with 0
    }
}

TEST(YXNetworkEncoderTest, EveryChatButAnAnnouncementStampsItsDisappearTime) {
    struct Row {
        const char* name;
        std::optional<int> chatType;
        bool stamped;
    };
    const std::vector<Row> rows = {{"text", 1, true},
                                   {"type 0", 0, true},
                                   {"absent", std::nullopt, true},
                                   {"announcement", 9, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Encoder e;
        e.login();
        YXRequest r = chat();
        r.erase(kQZChatType);
        if (row.chatType) r[kQZChatType] = *row.chatType;
        e.send(r);
        EXPECT_EQ(e.stamps, row.stamped ? std::vector<std::string>{"15550002|MSG-1|1700000000123"}
                                        : std::vector<std::string>{});
        EXPECT_EQ(e.sentKinds().size(), 2u);  // sent either way
    }
}

TEST(YXNetworkEncoderTest, ChatTypeOutsideItsEnumerationLeavesTheFieldUnset) {
    Encoder e;
    e.login();
    e.send(chat({{kQZChatType, 77}}));
    const auto sent = e.sent();
    ASSERT_EQ(sent.size(), 2u);
    const auto& m = sent[1].envelope.stchatreq();
    EXPECT_FALSE(m.has_stchattype());
    EXPECT_EQ(m.data(), "hi");
}

TEST(YXNetworkEncoderTest, SecretsReachNeitherTheLogNorTheConsole) {
    ConsoleCapture console;
    LogCapture log;
    Encoder e;
    e.send({{kQZMessageType, 7},
            {kQZLoginId, "15550001"},
            {kQZPasswordHash, "S3CRET-HASH"},
            {kQZPassword, "S3CRET-PASSWORD"}});
    e.send({{kQZMessageType, 3}, {kQZOTP, "S3CRET-OTP"}});
    ASSERT_EQ(e.sentKinds(), (std::vector<std::int32_t>{7, 3}));
    EXPECT_TRUE(log.contains("Client -> Server"));
    EXPECT_TRUE(log.contains("<redacted>"));
    const std::vector<std::string> consoleLines = console.lines();
    std::vector<std::string> all = log.lines();
    all.insert(all.end(), consoleLines.begin(), consoleLines.end());
    ASSERT_FALSE(consoleLines.empty());
    for (const auto& line : all) {
        EXPECT_EQ(line.find("S3CRET"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace yx::test
