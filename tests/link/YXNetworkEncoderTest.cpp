// The request encoder: connection check, login gate, common header, envelope,
// the area tables of encoders, the account and chat kinds, and what reaches the log.

#include "link/LinkHarness.h"
#include "link/RequestEncoders.h"

#include "proto/Wire.h"
#include "quelnet_client_message.pb.h"

#include <YXKeys.h>
#include <yx/Platform.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace yx::test {
namespace {

// One outgoing frame taken apart for checking. The header is kept as raw bytes, because the
// cutter's already decoded kind and length could not show a wrong byte order or separator, while
// the envelope is parsed so that tests can ask for single fields.
struct Sent {
    std::int32_t kind = 0;
    std::vector<std::uint8_t> header;  // the 10 header bytes as written
    quelnet::msg envelope;
    std::size_t payloadSize = 0;
};

// Every frame written so far, parsed.
std::vector<Sent> sentFrames(const FakeOutputStream& out) {
    // Works on everything the stream has taken since it was opened, so the result grows with each
    // send and an index, once given to a frame, stays with it.
    std::vector<Sent> result;
    FrameCutter cutter;
    cutter.append(out.written());
    // One byte more than was written: it lets a last frame with an empty payload through the
    // cutter. The byte never forms a frame of its own, so the loop ends with it still buffered.
    cutter.append(std::vector<std::uint8_t>{0});
    FrameCutter::Frame f;
    while (cutter.peek(f) == FrameCutter::Status::Frame) {
        Sent s;
        s.kind = f.kind;
        s.payloadSize = f.payload.size();
        // The payload is a view into the cutter's buffer with its header directly in front, so
        // stepping back by the header size reaches the raw header bytes. This holds only until
        // consume(), which is why header and envelope are both taken out first.
        s.header.assign(f.payload.data() - kFrameHeaderSize, f.payload.data());
        // A partial parse accepts an envelope whose required fields are missing, which the sparse
        // requests of some tests produce. A failed parse marks the test as failed but still keeps
        // the frame, so counts and indexes do not shift.
        EXPECT_TRUE(wire::parsePartial(f.payload.data(), f.payload.size(), &s.envelope).parsed);
        result.push_back(std::move(s));
        cutter.consume();
    }
    return result;
}

// The fixture of nearly every test here: a link with an open connection to fake streams on the
// test's own loop. A test sends through send() or login(), then reads the result back with sent(),
// sentKinds() or stamps. Opening the connection does not log in, so a new Encoder still has the
// login gate closed.
class Encoder {
  public:
    // The pair comes from the harness, so h has to be constructed before it. Members are
    // initialised in the order of their declaration, not of this list, and h is declared first for
    // that reason.
    Encoder() : pair(h.openOnTestLoop()) {
        // Records each call of the disappear-time hook as one string, so a test can compare
        // target, message id and time at once. The handler holds this, so an Encoder must stay
        // where it was built. A test that installs its own handler replaces this one, and stamps
        // then stays as it was.
        h.link->setDisappearTimeHandler(
            [this](const std::string& remote, const std::string& id, std::int64_t sentMs) {
                stamps.push_back(remote + "|" + id + "|" + std::to_string(sentMs));
            });
    }
    // Acknowledgement kinds through the gate, as the SDK sends them.
    void send(const YXRequest& r) {
        // The link refuses an acknowledgement kind sent as a plain request, so those take the
        // gate's way and everything else the public one. A request without a kind is judged as
        // kind 0. Tests about the refusal itself must call the link directly, since this method
        // would route around it.
        if (isAcknowledgementKind(getInt32(r, kQZMessageType).value_or(0)))
            acknowledgeThroughGate(*h.link, r);
        else
            h.link->sendAsyncRequest(r);
        // Sending only queues the frame. Running the loop here moves it to the fake stream, so
        // that sent() is up to date as soon as send() returns.
        h.pump();
    }
    // Opens the login gate for what follows. The login is itself a frame, so after one login() the
    // first frame under test is sent()[1] and a count of 2 means one more request went out.
    void login(std::optional<std::string> id = "15550001") {
        YXRequest r{{kQZMessageType, 7}, {kQZPasswordHash, "hash"}};
        // With nullopt the key is left out altogether, which is not the same request as one with
        // an empty id; the test that closes the gate again depends on this.
        if (id) r[kQZLoginId] = *id;
        send(r);
    }
    // Parses the whole output anew at each call. Tests therefore keep the result in a local when
    // they look at several frames or hold references into it.
    std::vector<Sent> sent() const { return sentFrames(*pair.output); }
    // The kinds in sending order, for tests that only ask which requests got through. Comparing
    // the whole list also catches a frame too many, which a search for one kind would miss.
    std::vector<std::int32_t> sentKinds() const {
        std::vector<std::int32_t> k;
        for (const auto& s : sent()) k.push_back(s.kind);
        return k;
    }

    // Must stay above pair, which is initialised from it.
    LinkHarness h;
    FakePair pair;
    // One entry per hook call, as remote number, message id and milliseconds joined by bars, for
    // example "15550002|MSG-1|1700000000123".
    std::vector<std::string> stamps;
};

// A plain text message with the fields a chat normally has. It names no login id, so the sender in
// the frame comes from the link's login unless a test passes kQZLoginId in extra.
YXRequest chat(std::initializer_list<std::pair<const std::string, Value>> extra = {}) {
    YXRequest r{{kQZMessageType, 9},
                {kQZRemoteNumber, "15550002"},
                {kQZMessageID, "MSG-1"},
                {kQZSequenceNumber, 0},
                {kQZTimestamp, std::int64_t{1700000000123}},
                {kQZChatType, 1},
                {kQZReportFlags, 0},
                {kQZChatMessage, "hi"}};
    // Assignment, not insert: an extra with a key the base already has must win, so {kQZMessageID,
    // "INNER"} replaces "MSG-1". Extras can add and replace but not remove, so a test that needs a
    // key absent erases it from the result.
    for (const auto& [k, v] : extra) r[k] = v;
    return r;
}

// Writes two digits per byte, high half first: 0x0D gives index 0 and then 13, so "0d". The
// leading zero is always kept and the letters are lower case, as in the expected strings, which
// are compared as text.
std::string hexOf(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t b : bytes) {
        hex.push_back(kDigits[b >> 4]);
        hex.push_back(kDigits[b & 0xF]);
    }
    return hex;
}

// Whole frames, byte for byte, of every kind the encoder knows, each with every
// field its encoder writes. The bytes were taken from the encoder as it stood
// before its kinds moved into per-area tables; a change here changes the wire.
TEST(YXNetworkEncoderTest, EveryKindKeepsItsBytes) {
    struct Row {
        const char* name;
        YXRequest request;
        // The whole frame, header included, as hexOf() writes it. The long strings are split over
        // several literals that the language joins again, so where a split falls has no meaning,
        // even within a byte.
        const char* frameHex;
    };
    const YXRequest app{{kQZAppKey, "key"}, {kQZAppName, "Demo"}};
    // Takes the base by value and changes only that copy, so app can be shared by several rows.
    // Where both have a key, the entry from more wins.
    const auto with = [](YXRequest base, const YXRequest& more) {
        for (const auto& [k, v] : more) base[k] = v;
        return base;
    };
    const std::vector<Row> rows = {
        {"signup",
         with(app, {{kQZMessageType, 1},
                    {kQZLoginId, "15550001"},
                    {kQZTransactionId, 5},
                    {kQZPasswordHash, "hash"},
                    {kQZSendOTP, true},
                    {kQZBrandPin, "pin"},
                    {kQZOSType, 2}}),
         "00000001000000510d0a0801124d0a160a083135353530303031120844656d6f2d694f5318051204686173681"
         "a0d617574686f72697a6174696f6e220444656d6f2a0370696e30023801420f0a0444656d6f12001a036b6579"
         "2200"},
        {"activate",
         with(app, {{kQZMessageType, 3},
                    {kQZLoginId, "15550001"},
                    {kQZTransactionId, -7},
                    {kQZBrandPin, "pin"},
                    {kQZOSType, 2},
                    {kQZOTP, "123456"}}),
         "00000003000000450d0a080122410a1f0a083135353530303031120844656d6f2d694f5318f9fffffffffffff"
         "fff011206313233343536220370696e2802320f0a0444656d6f12001a036b65792200"},
        {"login",
         with(app, {{kQZMessageType, 7},
                    {kQZLoginId, "15550001"},
                    {kQZTransactionId, 2147483647},
                    {kQZPasswordHash, "hash"},
                    {kQZOSType, 2},
                    {kQZOSVersion, "12"},
                    {kQZBrandPin, "pin"},
                    {kQZRemoteDeviceToken, "remote"},
                    {kQZVoipDeviceToken, "voip"},
                    {kQZPresenceUpdateFlag, true},
                    {kQZDeviceID, "device"},
                    {kQZFeaturesSupported, 3}}),
         "00000007000000630d0a0801425f0a1a0a083135353530303031120844656d6f2d694f5318ffffffff0712046"
         "861736820022a023132320672656d6f74653a0444656d6f420370696e48016a0f0a0444656d6f12001a036b65"
         "79220072066465766963657a04766f6970800103"},
        {"login, least",
         {{kQZMessageType, 7}, {kQZLoginId, "15550001"}},
         "00000007000000240d0a080142200a160a083135353530303031120844656d6f2d694f531800120020002a003"
         "a00"},
        {"deactivate device",
         {{kQZMessageType, 251}, {kQZLoginId, "15550001"}, {kQZBrandPin, "pin"}},
         "000000fb000000220d0a0801e20f1d0a160a083135353530303031120844656d6f2d694f531800120370696"
         "e"},
        {"resend code",
         with(app, {{kQZMessageType, 345},
                    {kQZLoginId, "15550001"},
                    {kQZTransactionId, 9},
                    {kQZOTPFlag, true},
                    {kQZPasswordHash, "hash"}}),
         "00000159000000360d0a0801d215310a160a083135353530303031120844656d6f2d694f53180912046861736"
         "81801220f0a0444656d6f12001a036b65792200"},
        {"pending notice acknowledged",
         {{kQZMessageType, 84},
          {kQZLoginId, "15559999"},
          {kQZTransactionId, 5},
          {kQZReturnCode, 1}},
         "00000054000000130d0a0801aa050e0805120831353535303030311801"},
        {"pending notifications",
         {{kQZMessageType, 85},
          {kQZLoginId, "15550001"},
          {kQZTransactionId, 6},
          {kQZPendingRequestType, 30}},
         "000000550000001f0d0a0801b2051a0a160a083135353530303031120844656d6f2d694f531806101e"},
        {"logout",
         {{kQZMessageType, 291}, {kQZLoginId, "15550001"}, {kQZTransactionId, 7}},
         "000001230000001d0d0a0801a212180a160a083135353530303031120844656d6f2d694f531807"},
        {"password change",
         {{kQZMessageType, 309},
          {kQZLoginId, "15550001"},
          {kQZTransactionId, 8},
          {kQZPasswordHash, "hash"}},
         "00000135000000230d0a0801b2131e0a160a083135353530303031120844656d6f2d694f53180812046861736"
         "8"},
        {"login elsewhere acknowledged",
         {{kQZMessageType, 312}, {kQZTransactionId, 9}, {kQZReturnCode, 1}},
         "00000138000000090d0a0801ca130408091001"},
        {"device removal",
         {{kQZMessageType, 341},
          {kQZLoginId, "15550001"},
          {kQZTransactionId, 10},
          {kQZDeviceID, "device"}},
         "00000155000000250d0a0801b215200a160a083135353530303031120844656d6f2d694f53180a12066465766"
         "9"
         "6365"},
        {"privacy controls",
         {{kQZMessageType, 381},
          {kQZLoginId, "15550001"},
          {kQZTransactionId, 11},
          {kQZPresenceControl, 1},
          {kQZLastSeenControl, 2},
          {kQZTypingControl, 0},
          {kQZReadReceipt, 1}},
         "0000017d000000270d0a0801f217220a160a083135353530303031120844656d6f2d694f53180b12080801100"
         "2"
         "18002001"},
        {"user config",
         {{kQZMessageType, 383}, {kQZLoginId, "15550001"}},
         "0000017f000000020d0a0801"},
        {"SIP registration",
         {{kQZMessageType, 189},
          {kQZLoginId, "15550001"},
          {kQZUserName, "15550001"},
          {kQZPassword, "hash"},
          {kQZBrandPin, "pin"}},
         "000000bd000000340d0a0801f20b2f0a160a083135353530303031120844656d6f2d694f53180012083135353"
         "5"
         "303030311a0468617368320370696e3802"},
        {"SIP event acknowledged",
         {{kQZMessageType, 192}, {kQZTransactionId, 12}, {kQZReturnCode, 1}},
         "000000c0000000130d0a08018a0c0e080c120831353535303030311801"},
        {"brand name",
         {{kQZMessageType, 215}, {kQZLoginId, "15550001"}, {kQZBrandPin, "pin"}},
         "000000d7000000220d0a0801c20d1d0a160a083135353530303031120844656d6f2d694f531800120370696"
         "e"},
        {"brand addresses",
         {{kQZMessageType, 235}, {kQZLoginId, "15550001"}, {kQZBrandPin, "pin"}},
         "000000eb000000220d0a0801e20e1d0a160a083135353530303031120844656d6f2d694f531800120370696"
         "e"},
        {"chat, every field",
         chat({{kQZLoginId, "15550001"},
               {kQZTransactionId, 11},
               {kQZSequenceNumber, std::int64_t{4}},
               {kQZReportFlags, 3},
               {kQZisReply, 1},
               {kQZOldChatId, "OLD"},
               {kQZisForwarded, 1},
               {kQZisEdit, 1},
               {kQZChatMessage, "h\xC3\xA9 \xF0\x9F\x98\x80"},
               {kQZThumbnailUrl, "thumb"},
               {kQZContentType, "image/jpeg"},
               {kQZFileName, "a.jpg"},
               {kQZFileSize, 1234},
               {kQZCaptionMessage, "cap"},
               {kQZCaptionContentType, "text/plain"}}),
         "00000009000000830d0a0801527f0a160a083135353530303031120844656d6f2d694f53180b1208313535353"
         "03030321a054d53472d31200428fbd095ffbc313001380540034a0868c3a920f09f9880520a696d6167652f6a"
         "7065675a057468756d626205612e6a706768d20972034f4c4478018001018a010363617092010a746578742f7"
         "06c61696e980101"},
        {"chat, least",
         {{kQZMessageType, 9}, {kQZLoginId, "15550001"}},
         "000000090000002c0d0a080152280a160a083135353530303031120844656d6f2d694f53180012001a0020002"
         "8003000380040004a00"},
        // Contacts, history and SMS. Acknowledgements name the link's login id
        // (15550001), never the request's kQZLoginId.
        {"user joined",
         {{kQZMessageType, 5}, {kQZLoginId, "15550001"}, {kQZTransactionId, 21}},
         "000000050000001c0d0a080132180a160a083135353530303031120844656d6f2d694f531815"},
        {"user joined answer",
         {{kQZMessageType, 6},
          {kQZLoginId, "15559999"},
          {kQZTransactionId, 22},
          {kQZPhoneNumbers, "15550002"},
          {kQZReturnCode, 1}},
         "000000060000001c0d0a08013a180816120831353535303030311a0831353535303030322001"},
        {"add numbers",
         {{kQZMessageType, 19},
          {kQZLoginId, "15550001"},
          {kQZTransactionId, 23},
          {kQZPhoneNumbers, yx::List{"15550002", "15550003"}},
          {kQZContactTypes, yx::List{0, 1}}},
         "00000013000000370d0a0801a201320a160a083135353530303031120844656d6f2d694f53181710021a0831"
         "353535303030321a08313535353030303320002001"},
        {"is app contact",
         {{kQZMessageType, 21},
          {kQZLoginId, "15550001"},
          {kQZTransactionId, 24},
          {kQZPhoneNumbers, yx::List{"15550002", "15550003"}},
          {kQZBrandPin, "pin"}},
         "00000015000000380d0a0801b201330a160a083135353530303031120844656d6f2d694f53181810021a0831"
         "353535303030321a083135353530303033220370696e"},
        {"get contacts",
         {{kQZMessageType, 23}, {kQZLoginId, "15550001"}, {kQZTransactionId, 25}},
         "00000017000000020d0a0801"},
        {"delete number",
         {{kQZMessageType, 25},
          {kQZLoginId, "15550001"},
          {kQZTransactionId, 26},
          {kQZPhoneNumbers, "15550002"}},
         "00000019000000270d0a0801d201220a160a083135353530303031120844656d6f2d694f53181a1208313535"
         "3530303032"},
        {"block number",
         {{kQZMessageType, 27},
          {kQZLoginId, "15550001"},
          {kQZTransactionId, 27},
          {kQZPhoneNumbers, "15550002"}},
         "0000001b000000270d0a0801e201220a160a083135353530303031120844656d6f2d694f53181b1208313535"
         "3530303032"},
        {"unblock number",
         {{kQZMessageType, 29},
          {kQZLoginId, "15550001"},
          {kQZTransactionId, 28},
          {kQZPhoneNumbers, "15550002"}},
         "0000001d000000270d0a0801f201220a160a083135353530303031120844656d6f2d694f53181c1208313535"
         "3530303032"},
        {"presence",
         {{kQZMessageType, 61},
          {kQZLoginId, "15550001"},
          {kQZTransactionId, 29},
          {kQZPhoneNumbers, yx::List{"15550002", "15550003"}}},
         "0000003d000000310d0a0801f2032c0a160a083135353530303031120844656d6f2d694f53181d1208313535"
         "353030303212083135353530303033"},
        {"set profile",
         {{kQZMessageType, 63},
          {kQZLoginId, "15550001"},
          {kQZTransactionId, 30},
          {kQZProfileName, "Ann"},
          {kQZStatusMessage, "busy"},
          {kQZProfilePicture, "pic"}},
         "0000003f0000002f0d0a080182042a0a160a083135353530303031120844656d6f2d694f53181e12100a0341"
         "6e6e1204627573791a03706963"},
        {"get profile",
         {{kQZMessageType, 65},
          {kQZLoginId, "15550001"},
          {kQZTransactionId, 31},
          {kQZRemoteNumber, "15550002"}},
         "00000041000000270d0a08019204220a160a083135353530303031120844656d6f2d694f53181f1208313535"
         "3530303032"},
        {"profile changed answer",
         {{kQZMessageType, 82},
          {kQZLoginId, "15559999"},
          {kQZTransactionId, 32},
          {kQZRemoteNumber, "15550002"},
          {kQZReturnCode, 1}},
         "000000520000001d0d0a08019a05180820120831353535303030311a0831353535303030322001"},
        {"set mute options",
         {{kQZMessageType, 387},
          {kQZLoginId, "15550001"},
          {kQZTransactionId, 33},
          {kQZUserName, "15550001"},
          {kQZMuteAction, 3},
          {kQZGroupID, "G1"},
          {kQZMuteType, 1},
          {kQZMuteAll, 1},
          {kQZMuteExpiry, 1700000000123.0}},
         "00000183000000380d0a0801a218330a160a083135353530303031120844656d6f2d694f5318211208313535"
         "3530303031220247312801300338fbd095ffbc314001"},
        {"set mute options answer",
         {{kQZMessageType, 388},
          {kQZLoginId, "15550001"},
          {kQZTransactionId, 34},
          {kQZReturnCode, 1}},
         "00000184000000090d0a0801aa180408221001"},
        {"get mute options",
         {{kQZMessageType, 389},
          {kQZLoginId, "15550001"},
          {kQZTransactionId, 35},
          {kQZUserName, "15550001"}},
         "00000185000000270d0a0801b218220a160a083135353530303031120844656d6f2d694f5318231208313535"
         "3530303031"},
        {"blocked contacts",
         {{kQZMessageType, 399},
          {kQZLoginId, "15550001"},
          {kQZTransactionId, 36},
          {kQZUserName, "15550001"}},
         "0000018f000000270d0a08018219220a160a083135353530303031120844656d6f2d694f5318241a08313535"
         "3530303031"},
        {"chat history page",
         {{kQZMessageType, 297},
          {kQZLoginId, "15550001"},
          {kQZTransactionId, 37},
          {kQZPageSize, 100},
          {kQZPageOffset, 1}},
         "00000129000000210d0a0801d2121c0a160a083135353530303031120844656d6f2d694f53182510641801"},
        {"call history page",
         {{kQZMessageType, 299},
          {kQZLoginId, "15550001"},
          {kQZTransactionId, 38},
          {kQZPageSize, 100},
          {kQZPageOffset, 101}},
         "0000012b000000210d0a0801e2121c0a160a083135353530303031120844656d6f2d694f53182610641865"},
        {"SMS",
         {{kQZMessageType, 365},
          {kQZLoginId, "15550001"},
          {kQZTransactionId, 39},
          {kQZRemoteNumber, "15550002"},
          {kSMSID, "S1"},
          {kQZTimestamp, std::int64_t{1700000000123}},
          {kQZSMSMessage, "hi"},
          {kDIDNumber, "15550100"}},
         "0000016d000000420d0a0801f2163d0a160a083135353530303031120844656d6f2d694f5318271208313535"
         "35303030321a02533120fbd095ffbc312a026869320831353535303130304801"},
        {"SMS answer",
         {{kQZMessageType, 366},
          {kQZLoginId, "15559999"},
          {kQZTransactionId, 40},
          {kSMSID, "S1"},
          {kQZReturnCode, 1},
          {kQZReasonPhrase, "OK"}},
         "0000016e0000001b0d0a0801fa16160828120831353535303030311a02533120012a024f4b"},
        {"SMS status",
         {{kQZMessageType, 369},
          {kQZLoginId, "15559999"},
          {kQZTransactionId, 41},
          {kQZRemoteNumber, "15550002"},
          {kSMSID, "S1"},
          {kQZTimestamp, std::int64_t{1700000000999}},
          {kSMSStatus, "Read"},
          {kSMSStatusCode, 4}},
         "00000171000000480d0a08019217430a160a083135353539393939120844656d6f2d694f53182910021a0831"
         "353535303030322202533128e7d795ffbc31320452656164380440014a083135353530303031"},
        {"SMS status answer",
         {{kQZMessageType, 370},
          {kQZLoginId, "15559999"},
          {kQZTransactionId, 42},
          {kSMSID, "S1"},
          {kQZReturnCode, 1},
          {kQZReasonPhrase, "OK"}},
         "000001720000001b0d0a08019a1716082a120831353535303030311a02533120012a024f4b"},
        {"SMS history page",
         {{kQZMessageType, 373},
          {kQZLoginId, "15550001"},
          {kQZTransactionId, 43},
          {kSMSPageSize, 100},
          {kSMSOffSet, 1}},
         "00000175000000210d0a0801b2171c0a160a083135353530303031120844656d6f2d694f53182b10641801"},
        {"SMS history answer",
         {{kQZMessageType, 374},
          {kQZLoginId, "15550001"},
          {kQZTransactionId, 44},
          {kSMSPageSize, 100},
          {kQZReturnCode, 1},
          {kQZReasonPhrase, "OK"}},
         "000001760000000f0d0a0801ba170a082c1864280132024f4b"},
        {"call information answer",
         {{kQZMessageType, 314},
          {kQZLoginId, "15559999"},
          {kQZTransactionId, 45},
          {kQZCallID, "K1"},
          {kQZReturnCode, 1}},
         "0000013a000000170d0a0801da1312082d120831353535303030311a024b312001"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new link for each row: a login id or output left by one row could otherwise change the
        // bytes of the next, and the order of the rows would begin to matter.
        Encoder e;
        // Kinds behind the login gate go out after a login as "15550001".
        const std::int32_t kind = yx::getInt32(row.request, kQZMessageType).value_or(0);
        // These five kinds pass the gate without a login and are sent on a link that has never had
        // one, so their bytes cannot depend on an earlier login. For the others the login's own
        // frame is written first.
        if (kind != 1 && kind != 3 && kind != 7 && kind != 251 && kind != 345) e.login();
        // How much is there before the row's request: nothing for the five kinds above, the length
        // of the login frame for the rest. Only what comes after this point belongs to the row.
        const std::size_t before = e.pair.output->written().size();
        e.send(row.request);
        // A single local copy, so that both iterators below belong to the same vector.
        const auto written = e.pair.output->written();
        // Compares everything after the mark to the end of the output, so a second frame or a
        // stray byte after the right one fails the row too.
        EXPECT_EQ(hexOf({written.begin() + static_cast<std::ptrdiff_t>(before), written.end()}),
                  row.frameHex);
    }
}

// Which area's table holds which kinds; a kind added to an area is added here.
TEST(YXNetworkEncoderTest, EveryKindHasOneEncoderInOneAreaTable) {
    using Area = std::span<const encoder::EncoderRow> (*)();
    // Each area is given as the function that returns its table, with the kinds in the order of
    // the table's rows. The order is not always numeric: the chat area has 320 between 10 and 11.
    const std::vector<std::tuple<const char*, Area, std::vector<std::int32_t>>> areas = {
        {"account",
         encoder::accountEncoders,
         {1, 3, 7, 84, 85, 251, 291, 309, 312, 341, 345, 381, 383}},
        {"SIP and brand", encoder::sipBrandEncoders, {189, 192, 215, 235}},
        {"contacts",
         encoder::contactEncoders,
         {5, 6, 19, 21, 23, 25, 27, 29, 61, 63, 65, 82, 387, 388, 389, 399}},
        {"history and SMS", encoder::historySmsEncoders, {297, 299, 365, 366, 369, 370, 373, 374}},
        {"groups", encoder::groupEncoders, {31, 33, 34, 35, 37, 39, 41, 43, 45,  48,  50,  51, 53,
                                            54, 67, 70, 71, 74, 76, 78, 80, 325, 393, 394, 397}},
        {"chat", encoder::chatEncoders, {9,  10, 320, 11, 12, 322, 13,  14,  324, 55,  56,  332,
                                         57, 58, 334, 59, 60, 336, 307, 308, 361, 362, 375, 376}},
        {"app-to-app calls",
         encoder::appCallEncoders,
         {195, 196, 197, 198, 199, 200, 203, 204, 295, 296, 337, 338, 339, 340, 349, 350, 351,
          352}},
        {"telephone calls",
         encoder::telephoneCallEncoders,
         {15, 17, 185, 186, 188, 194, 206, 229, 239, 240, 242, 243, 244, 245, 247, 250, 314, 317,
          347}},
    };
    // The union of all area tables, built here independently of encoderOf() so that the lookup can
    // be checked against it. The mapped type is the handler type of the encoder namespace, not the
    // fixture class above.
    std::map<std::int32_t, encoder::Encoder> expected;
    for (const auto& [name, rowsOf, kinds] : areas) {
        SCOPED_TRACE(name);
        std::vector<std::int32_t> listed;
        for (const auto& row : rowsOf()) {
            listed.push_back(row.kind);
            // emplace() reports false when the kind is already there, so this catches a kind
            // listed twice, whether within one area or in two. Without it the second handler would
            // be dropped silently and the checks below would compare against the first.
            EXPECT_TRUE(expected.emplace(row.kind, row.handler).second) << "kind " << row.kind;
        }
        // Compared as sequences: a missing kind, an extra one and a changed order all fail.
        EXPECT_EQ(listed, kinds);
    }
    // Runs from below zero to past 399, the highest listed kind, so the gaps count as much as the
    // entries. A kind in no table, such as 2 or 319, must give nullptr and not a neighbour's
    // handler.
    for (std::int32_t kind = -2; kind <= 405; ++kind) {
        const auto it = expected.find(kind);
        EXPECT_EQ(encoder::encoderOf(kind), it == expected.end() ? nullptr : it->second)
            << "kind " << kind;
    }
    // The two ends of the integer range: a lookup that used the kind as an index without checking
    // both bounds would read far outside its table here.
    EXPECT_EQ(encoder::encoderOf(std::numeric_limits<std::int32_t>::min()), nullptr);
    EXPECT_EQ(encoder::encoderOf(std::numeric_limits<std::int32_t>::max()), nullptr);
}

// Uses the bare harness because Encoder opens a connection in its constructor. The capture comes
// first, so the harness's construction has to be silent as well for the log to be empty.
TEST(YXNetworkEncoderTest, WithoutAConnectionEverythingIsDroppedSilently) {
    LogCapture log;
    LinkHarness h;
    h.link->sendAsyncRequest({{kQZMessageType, 7}, {kQZLoginId, "15550001"}});
    // An unknown kind is logged as an error once there is a connection and a login. Its silence
    // here shows that the connection check comes before any look at the kind.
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
        // A new link for each row, since the row for kind 7 would otherwise run a login and change
        // the state the later rows start from.
        Encoder e;
        // Created after the Encoder, so the lines logged while the connection opened are not
        // counted against the refused kinds.
        LogCapture log;
        // Only the kind is set. The sign-up and login rows thus also show that their encoders send
        // a frame when every other field is missing.
        e.send({{kQZMessageType, row.kind}});
        EXPECT_EQ(e.sentKinds(),
                  row.sent ? std::vector<std::int32_t>{row.kind} : std::vector<std::int32_t>{});
        if (!row.sent) {
            // The gate drops without a word, and it does so before the kind is looked up: 500 has
            // no encoder, yet its error line appears only after a login.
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
    // The login and four chats. An assertion that ends the test, because the rows below index into
    // the vector and would read past its end if a frame were missing.
    ASSERT_EQ(sent.size(), 5u);
    struct Row {
        // Position among all sent frames. It starts at 1 because frame 0 is the login.
        std::size_t index;
        const char* sender;
        std::uint64_t transId;
    };
    // The last row shows how a negative id is widened: -2 becomes 0xFFFFFFFFFFFFFFFE because the
    // sign fills the upper half. Going through an unsigned 32-bit value first would give
    // 0x00000000FFFFFFFE, a different transaction for the server.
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
        // None of these requests carries an app name, so this value cannot have come from them and
        // has to be supplied by the link's side.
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
    // The length the header has to announce: the payload alone, without the 10 bytes of the
    // header.
    const auto n = static_cast<std::uint32_t>(sent[1].payloadSize);
    // Four bytes of kind, four bytes of length, then the two separator bytes, with both numbers
    // written high byte first. Kind 9 gives 0, 0, 0, 9, and a payload of 300 bytes would give 0,
    // 0, 1, 44. Each cast keeps the low eight bits of the shifted value.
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
    // Writing the parsed envelope again must give the same length. This ties the announced length
    // to the message itself and not just to the bytes the cutter happened to take.
    std::string reencoded;
    ASSERT_TRUE(wire::serializePartial(sent[1].envelope, &reencoded));
    EXPECT_EQ(reencoded.size(), n);
}

TEST(YXNetworkEncoderTest, UnhandledKindsAfterLoginAreLoggedAndNotSent) {
    // One kind far above the tables, one just past their highest entry and two that fall into gaps
    // between listed kinds. None of them has a row in any area.
    for (std::int32_t kind : {500, 2, 400, 319}) {
        SCOPED_TRACE(kind);
        Encoder e;
        e.login();
        // Starts after the login, so the line looked for below can only stem from the unhandled
        // request.
        LogCapture log;
        e.send({{kQZMessageType, kind}});
        EXPECT_EQ(e.sentKinds(), std::vector<std::int32_t>{7});
        EXPECT_TRUE(log.contains("Error: unhandled request " + std::to_string(kind)));
    }
}

// Each login sets the link's login id from its own request, so one that names no id clears the id
// of the login before it, and the gate closes with that.
TEST(YXNetworkEncoderTest, LoginWithoutLoginIdClosesTheGateAgain) {
    Encoder e;
    e.login("15550001");
    e.login(std::nullopt);
    e.send(chat());
    // Both logins are there because kind 7 passes the gate in either state; the chat that followed
    // them is not.
    EXPECT_EQ(e.sentKinds(), (std::vector<std::int32_t>{7, 7}));
    EXPECT_FALSE(e.h.link->loginID().has_value());
}

TEST(YXNetworkEncoderTest, LoginFields) {
    Encoder e;
    LogCapture log;
    // Built by hand and not with login(), so that exactly these keys are present. The brand pin
    // and the device id are left out on purpose for the checks on unset fields.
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
    // The value sent is 0, so presence is what counts here: an encoder that tested the number
    // instead of the key would leave the field out, and the server could not tell "no features"
    // from "not stated".
    EXPECT_TRUE(m.has_ufeaturessupported());
    // Optional keys absent from the request leave their fields unset, which differs on the wire
    // from a field holding an empty string.
    EXPECT_FALSE(m.has_sbrandpin());
    EXPECT_FALSE(m.has_sdeviceid());
    ASSERT_TRUE(m.has_sappdetails());
    EXPECT_EQ(m.sappdetails().sappid(), "key");
    // The opposite case: the request has no app secret, yet the field is written, and empty. The
    // presence check is needed because reading an unset string field gives an empty string as
    // well.
    EXPECT_TRUE(m.sappdetails().has_sappsecret());
    EXPECT_EQ(m.sappdetails().sappsecret(), "");
    EXPECT_TRUE(log.contains("kQZFeaturesSupported is set"));
    EXPECT_EQ(e.h.link->loginID(), "15550001");
}

// Every acknowledgement kind the SDK can encode goes out only as an
// acknowledgement the inbound gate made: a plain send of one is refused (and
// logged once per kind), so a handler that builds one beside the gate fails
// its first test; the gate's goes out.
TEST(YXNetworkEncoderTest, AcknowledgementKindsGoOutOnlyThroughTheGate) {
    // Counts the kinds really tried. If the predicate or the lookup stopped matching, the loop
    // would skip everything and pass, and the check on this count after it would fail instead.
    int kinds = 0;
    for (std::int32_t kind = 0; kind < wire::kKindCount; ++kind) {
        // Acknowledgement kinds without an encoder are skipped: they could not be sent by either
        // way, so the refusal would prove nothing for them.
        if (!isAcknowledgementKind(kind) || !encoder::encoderOf(kind)) continue;
        SCOPED_TRACE(kind);
        ++kinds;
        Encoder e;
        e.login();
        const YXRequest ack{
            {kQZMessageType, kind}, {kQZTransactionId, std::uint64_t{5}}, {kQZReturnCode, 1}};
        LogCapture log;
        // Sent twice, because one attempt could not tell a refusal logged once per kind from one
        // logged every time. Both must stay off the wire while the log gains a single line.
        for (int n = 0; n < 2; ++n) {
            // Calls the link directly. The fixture's send() would recognise the kind and take it
            // through the gate, and the refusal would never be reached.
            e.h.link->sendAsyncRequest(ack);
            e.h.pump();
        }
        EXPECT_EQ(e.sentKinds(), std::vector<std::int32_t>{7}) << "a plain send went out";
        const std::string refused =
            "acknowledgement kind " + std::to_string(kind) + " sent as a plain request";
        const auto lines = log.lines();
        EXPECT_EQ(std::count_if(
                      lines.begin(), lines.end(),
                      [&](const std::string& l) { return l.find(refused) != std::string::npos; }),
                  1);
        // The very same request on the same link, now through the gate. That it goes out shows the
        // earlier refusals were about the way it was sent and not about its content, and that a
        // refusal does not block the kind afterwards.
        acknowledgeThroughGate(*e.h.link, ack);
        e.h.pump();
        EXPECT_EQ(e.sentKinds(), (std::vector<std::int32_t>{7, kind}));
    }
    EXPECT_GT(kinds, 40) << "the encoders' acknowledgement kinds";
    // Requests, odd kinds, are not acknowledgements.
    for (std::int32_t kind = 1; kind < wire::kKindCount; kind += 2)
        EXPECT_FALSE(isAcknowledgementKind(kind)) << kind;
}

// Acknowledgements name the link's login id, never the request's own kQZLoginId.
TEST(YXNetworkEncoderTest, AcknowledgementsNameTheLinksOwnNumber) {
    Encoder e;
    e.login("15550001");
    // The request's id differs from the login's on purpose: had the encoder taken the number from
    // the request, the checks below would see 15559999.
    e.send({{kQZMessageType, 84}, {kQZLoginId, "15559999"}, {kQZTransactionId, 5}});
    e.send({{kQZMessageType, 192}, {kQZLoginId, "15559999"}, {kQZReturnCode, 1}});
    const auto sent = e.sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].envelope.stuserpendingnotificationsres().smobnu(), "15550001");
    EXPECT_EQ(sent[1].envelope.stuserpendingnotificationsres().ulltransid(), 5u);
    EXPECT_EQ(sent[2].envelope.stsipusereventres().smobnu(), "15550001");
}

TEST(YXNetworkEncoderTest, ChatMessageFeatures) {
    struct Row {
        const char* name;
        YXRequest request;
        bool reply, forward, edit;
        // A pointer, so that "no old id in the frame" can be told apart from an empty one.
        const char* oldChatId;  // nullptr: unset
    };
    // The old chat id is sent only together with the reply flag. The rows for a zero flag and for
    // a forward both supply "OLD" and expect it to be dropped, so the mere presence of the key
    // must not be enough.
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
        // Checks presence, not value: a flag that does not apply is left off the wire and not sent
        // as false.
        EXPECT_EQ(m.has_bisreply(), row.reply);
        EXPECT_EQ(m.has_bisforward(), row.forward);
        EXPECT_EQ(m.has_bisedit(), row.edit);
        EXPECT_EQ(m.has_soldchatid(), row.oldChatId != nullptr);
        // The guard is needed because comparing a std::string with a null character pointer is
        // undefined.
        if (row.oldChatId) {
            EXPECT_EQ(m.soldchatid(), row.oldChatId);
        }
        // The requests name neither a file size nor a caption, so neither field may appear. A file
        // size of 0 that is given does appear, as the body length test shows.
        EXPECT_FALSE(m.has_ufilesize());
        EXPECT_FALSE(m.has_scaption());
    }
}

TEST(YXNetworkEncoderTest, ChatBodyLengthIsCountedInUtf16Units) {
    struct Row {
        const char* name;
        std::string text;
        // The expected length field, which is not the number of bytes in the data field whenever
        // the text goes beyond ASCII.
        std::uint32_t dataLen;
    };
    // An accented letter here is two bytes in UTF-8 but one UTF-16 unit, so three of them give 3
    // and not 6. An emoji outside the basic plane is four bytes and a pair of units, so three give
    // 6: neither the 12 bytes nor the 3 characters.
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
        // The file size rides along with the value 0 to show that a given zero is kept.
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
        // nullopt stands for a request without the key, which has to behave like any ordinary chat
        // and not like an announcement.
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
        // chat() always puts in a type and its extras cannot take a key away, so the key is erased
        // first and set again only for the rows that have one.
        r.erase(kQZChatType);
        if (row.chatType) r[kQZChatType] = *row.chatType;
        e.send(r);
        // Exactly one stamp per chat, or none at all. Since the login went through the same link,
        // this also shows that the login does not stamp anything.
        EXPECT_EQ(e.stamps, row.stamped ? std::vector<std::string>{"15550002|MSG-1|1700000000123"}
                                        : std::vector<std::string>{});
        EXPECT_EQ(e.sentKinds().size(), 2u);  // sent either way
    }
}

// Sends reuse their thread's envelope: nothing of one request may reach the
// next, and a request sent from within an encoder's hook (while the envelope
// is being filled) must neither see nor disturb the outer one.
TEST(YXNetworkEncoderTest, EachSendStartsFromAnEmptyEnvelopeEvenWhenNested) {
    Encoder e;
    e.login();
    // Sets optional fields that the plain chat after it lacks: whatever the envelope failed to
    // clear would show up in that second frame.
    e.send(chat({{kQZisReply, 1}, {kQZOldChatId, "OLD"}, {kQZCaptionMessage, "cap"}}));
    e.send(chat());
    // Ends the recursion. The inner chat calls the same hook again; exchange() hands back the old
    // value, false for the outer call and true for the inner one, so just one request is nested.
    bool nested = false;
    e.h.link->setDisappearTimeHandler([&](const std::string&, const std::string&, std::int64_t) {
        if (std::exchange(nested, true)) return;
        // Goes to the link and not through send(), so that the loop is not run in the middle of an
        // encoder. The outer send() pumps once it has returned, and both frames are written then.
        e.h.link->sendAsyncRequest(chat({{kQZMessageID, "INNER"}, {kQZChatMessage, "inner"}}));
    });
    e.send(chat({{kQZMessageID, "OUTER"}, {kQZChatMessage, "outer"}}));
    const auto sent = e.sent();
    // In order: the login, the reply with its caption, the plain chat, the inner request and the
    // outer one.
    ASSERT_EQ(sent.size(), 5u);

    const auto& plain = sent[2].envelope;
    // Confirms that the earlier frame did carry a caption; without that, its absence from the
    // plain one would prove nothing.
    EXPECT_TRUE(sent[1].envelope.stchatreq().has_scaption());
    EXPECT_FALSE(plain.stchatreq().has_bisreply());
    EXPECT_FALSE(plain.stchatreq().has_soldchatid());
    EXPECT_FALSE(plain.stchatreq().has_scaption());
    // A link that never sent a reply gives the reference. Comparing whole envelopes covers every
    // field, including those the presence checks above do not name.
    Encoder fresh;
    fresh.login();
    fresh.send(chat());
    EXPECT_EQ(plain.SerializePartialAsString(),
              fresh.sent()[1].envelope.SerializePartialAsString());
    // The size as it went over the wire, taken from the frame and not from the parsed message.
    EXPECT_EQ(sent[2].payloadSize, fresh.sent()[1].payloadSize);

    // The inner request is encoded (and queued) within the outer one's encoder.
    EXPECT_EQ(sent[3].envelope.stchatreq().uchatid(), "INNER");
    EXPECT_EQ(sent[3].envelope.stchatreq().data(), "inner");
    // The outer chat was half filled when the inner one was encoded. It still has its own id and
    // text, so the inner send worked on an envelope of its own and cleared nothing here.
    EXPECT_EQ(sent[4].envelope.stchatreq().uchatid(), "OUTER");
    EXPECT_EQ(sent[4].envelope.stchatreq().data(), "outer");
    // The common header, too, survives the nested send.
    EXPECT_EQ(sent[4].envelope.stchatreq().sthdrs().smobnu(), "15550001");
}

TEST(YXNetworkEncoderTest, ChatTypeOutsideItsEnumerationLeavesTheFieldUnset) {
    Encoder e;
    e.login();
    // A type the enumeration does not have costs only that one field: the message is still sent,
    // with its text intact.
    e.send(chat({{kQZChatType, 77}}));
    const auto sent = e.sent();
    ASSERT_EQ(sent.size(), 2u);
    const auto& m = sent[1].envelope.stchatreq();
    EXPECT_FALSE(m.has_stchattype());
    EXPECT_EQ(m.data(), "hi");
}

// One walk finds what a lookup per key finds: keys before, between and after
// the request's own, a request without any of them, values of other kinds.
TEST(YXNetworkEncoderTest, OneWalkLookupFindsWhatSeparateLookupsFind) {
    using yx::encoder::KeySet;
    // Listed out of order, with keys that sort before, between and after a
    // request's usual ones.
    constexpr KeySet<5> kKeys({"Zeta", "Beta", "Alpha", "Omega", "Mid"});
    // "Aardvark" sorts before every wanted key, "Middle" between "Mid" and "Omega", and "Zulu"
    // after them all, so the walk has to step over strangers at each place. The last request holds
    // only near misses, such as "Betaa" and "Zet", which a comparison by prefix would wrongly
    // accept.
    const std::vector<YXRequest> requests = {
        {},
        {{"Alpha", "a"}},
        {{"Zeta", "z"}, {"Zulu", 1}},
        {{"Aardvark", 1}, {"Beta", 2}, {"Mid", "m"}, {"Middle", 3}, {"Omega", std::int64_t{9}}},
        {{"Alpha", "a"}, {"Beta", "b"}, {"Mid", "m"}, {"Omega", "o"}, {"Zeta", "z"}},
        {{"B", 1}, {"Betaa", 2}, {"Mi", 3}, {"Zet", 4}},
    };
    for (const auto& r : requests) {
        SCOPED_TRACE(yx::describe(r, [](std::string_view) { return false; }));
        // Results are in the order the keys were listed, not in sorted order: found[0] belongs to
        // "Zeta" although it sorts last. Callers index by position, so a sorted walk inside must
        // map its hits back.
        const auto found = yx::encoder::lookUp(r, kKeys);
        for (std::size_t i = 0; i < kKeys.keys.size(); ++i)
            EXPECT_EQ(found[i], yx::find(r, kKeys.keys[i])) << kKeys.keys[i];
    }
}

// A text's frame leaves nothing in the default log (its text, the send and
// the thread's state are per-message detail), all three at the verbose level.
TEST(YXNetworkEncoderTest, FramesAreLoggedOnlyAtTheVerboseLevel) {
    for (const auto level : {LogCapture::Level::Default, LogCapture::Level::Verbose}) {
        const bool verbose = level == LogCapture::Level::Verbose;
        SCOPED_TRACE(verbose ? "verbose" : "default");
        Encoder e;
        e.login();
        // Created after the login, which would otherwise add lines of its own and could hide that
        // the chat logged nothing.
        LogCapture log(level);
        e.send(chat());
        // Makes sure the chat really went out; the missing lines at the default level would mean
        // nothing if it had been dropped.
        ASSERT_EQ(e.sentKinds(), (std::vector<std::int32_t>{7, 9}));
        // One expectation serves both levels: each line has to be present at the verbose level and
        // absent at the default one.
        EXPECT_EQ(log.contains("Client -> Server"), verbose);
        EXPECT_EQ(log.contains("sendData after"), verbose);
        EXPECT_EQ(log.contains("NetworkThread isExecuting"), verbose);
    }
}

TEST(YXNetworkEncoderTest, SecretsReachNeitherTheLogNorTheConsole) {
    // Both captures start before the Encoder exists, so whatever is printed or logged while the
    // link is set up and connected is searched as well.
    ConsoleCapture console;
    LogCapture log;
    Encoder e;
    // Every secret contains the same marker, so one search finds a leak of any of them, even of a
    // part, as long as the marker is in it.
    e.send({{kQZMessageType, 7},
            {kQZLoginId, "15550001"},
            {kQZPasswordHash, "S3CRET-HASH"},
            {kQZPassword, "S3CRET-PASSWORD"},
            {kQZRemoteDeviceToken, "S3CRET-REMOTE-TOKEN"},
            {kQZVoipDeviceToken, "S3CRET-VOIP-TOKEN"},
            {kQZDeviceID, "S3CRET-DEVICE-ID"}});
    e.send({{kQZMessageType, 3}, {kQZOTP, "S3CRET-OTP"}});
    ASSERT_EQ(e.sentKinds(), (std::vector<std::int32_t>{7, 3}));
    // This line is logged only at the verbose level, so finding it shows that the capture sees the
    // most detailed output, where a leak is likeliest. The redaction mark then shows that the
    // secret fields were reached and replaced, not just left unlogged.
    EXPECT_TRUE(log.contains("Client -> Server"));
    EXPECT_TRUE(log.contains("<redacted>"));
    const std::vector<std::string> consoleLines = console.lines();
    std::vector<std::string> all = log.lines();
    all.insert(all.end(), consoleLines.begin(), consoleLines.end());
    // Without console output the search over it would pass for the wrong reason.
    ASSERT_FALSE(consoleLines.empty());
    for (const auto& line : all) {
        // The failing line is printed with the failure, which names the place of the leak.
        EXPECT_EQ(line.find("S3CRET"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace yx::test
