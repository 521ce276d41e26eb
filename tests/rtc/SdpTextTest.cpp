// What the GStreamer engine does to SDP text before webrtcbin sees it, and the
// TURN URI it builds from an ICE server entry.

#include <rtc/SdpText.h>

#include <gtest/gtest.h>

namespace yx::rtc {
namespace {

TEST(SdpTextTest, TurnUriForEachEntryForm) {
    struct Row {
        const char* url;
        const char* user;
        const char* password;
        const char* uri;  // empty: no server
    };
    const Row rows[] = {
        {"turn:relay.example:3478?transport=udp", "u", "p",
         "turn://u:p@relay.example:3478?transport=udp"},
        {"turn:relay.example:3478?transport=tcp", "u", "p",
         "turn://u:p@relay.example:3478?transport=tcp"},
        {"turn:relay.example:5349?transport=tls", "u", "p", "turns://u:p@relay.example:5349"},
        {"turn:relay.example:3478", "a@b", "p:w/d %",
         "turn://a%40b:p%3Aw%2Fd%20%25@relay.example:3478?transport=udp"},
        {"turn:relay.example:3478?transport=ws", "u", "p", ""},
        {"turn:relay.example:3478?transport=wss", "u", "p", ""},
        {"", "u", "p", ""},
        {"stun:relay.example:3478", "", "", ""},
        {"turn::3478?transport=udp", "u", "p", ""},
        {"turn:relay.example:99999?transport=udp", "u", "p", ""},
        {"turn:relay.example:34x8?transport=udp", "u", "p", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.url);
        auto uri = turnUriFor({{r.url}, r.user, r.password});
        EXPECT_EQ(uri.value_or(""), r.uri);
    }
    EXPECT_FALSE(turnUriFor({{}, "u", "p"}).has_value());
}

const char* kGatewayAnswer =
    "v=0\r\n"
    "o=- 1 1 IN IP4 10.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 18 111 0 101\r\n"
    "a=rtpmap:18 G729/8000\r\n"
    "a=fmtp:18 annexb=no\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-15\r\n"
    "a=mid:0\r\n"
    "a=sendrecv\r\n";

TEST(SdpTextTest, EngineCopyDropsWhatItCannotUse) {
    const auto sections = parseMediaSections(kGatewayAnswer);
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].payloads, (std::vector<int>{18, 111, 0, 101}));
    // 18 is G729, 111 has no rtpmap here (a rewrite put it first): neither is sent.
    EXPECT_EQ(firstSendablePayload(sections[0]), 0);
    EXPECT_EQ(telephoneEventPayload(sections[0]), 101);

    const auto copy = sdpForEngine(kGatewayAnswer);
    EXPECT_NE(copy.find("m=audio 9 UDP/TLS/RTP/SAVPF 0 101\r\n"), std::string::npos) << copy;
    EXPECT_EQ(copy.find("G729"), std::string::npos);
    EXPECT_EQ(copy.find("a=fmtp:18"), std::string::npos);
    EXPECT_NE(copy.find("a=fmtp:101 0-15\r\n"), std::string::npos);
    // LF input comes out with CRLF and the same content.
    std::string lf = kGatewayAnswer;
    for (auto pos = lf.find("\r\n"); pos != std::string::npos; pos = lf.find("\r\n", pos))
        lf.erase(pos, 1);
    EXPECT_EQ(sdpForEngine(lf), copy);
}

TEST(SdpTextTest, StaticAudioTypesWithoutRtpmapGetOne) {
    // A gateway may list PCMU and PCMA by their static numbers alone.
    const std::string bare =
        "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=-\r\nt=0 0\r\n"
        "m=audio 9 UDP/TLS/RTP/SAVPF 0 8 101\r\n"
        "a=rtpmap:101 telephone-event/8000\r\n"
        "a=mid:0\r\n"
        "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
        "a=rtpmap:96 VP8/90000\r\n"
        "a=mid:1\r\n";
    const auto copy = sdpForEngine(bare);
    const auto video = copy.find("m=video");
    const auto pcmu = copy.find("a=rtpmap:0 PCMU/8000\r\n");
    const auto pcma = copy.find("a=rtpmap:8 PCMA/8000\r\n");
    ASSERT_NE(pcmu, std::string::npos) << copy;
    ASSERT_NE(pcma, std::string::npos) << copy;
    EXPECT_LT(pcma, video) << "inside the audio section";
    EXPECT_EQ(parseMediaSections(copy)[0].encodings.at(0), "PCMU");
    // A written-out mapping is kept as it is, and never doubled.
    const auto again = sdpForEngine(copy);
    EXPECT_EQ(again, copy);
    EXPECT_EQ(sdpForEngine(kGatewayAnswer).find("a=rtpmap:0 PCMU/8000\r\na=rtpmap:0"),
              std::string::npos);
}

TEST(SdpTextTest, ShapeCheckAndShortMediaLines) {
    EXPECT_TRUE(looksLikeSdp(kGatewayAnswer));
    EXPECT_FALSE(looksLikeSdp(""));
    EXPECT_FALSE(looksLikeSdp("v=0\r\ns=-\r\n"));                // no media
    EXPECT_FALSE(looksLikeSdp("v=0\r\nm=audio 9 RTP/AVP\r\n"));  // three fields
    EXPECT_FALSE(looksLikeSdp("hello\r\nm=audio 9 RTP/AVP 0\r\n"));
    // A three-field m= line reads as a section without codecs.
    const auto s = parseMediaSections("v=0\nm=audio 9 RTP/AVP\n");
    ASSERT_EQ(s.size(), 1u);
    EXPECT_TRUE(s[0].payloads.empty());
    EXPECT_FALSE(firstSendablePayload(s[0]).has_value());
}

TEST(SdpTextTest, AnswerKeepsTheOffersTelephoneEvent) {
    const std::string offer =
        "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111 101\r\na=rtpmap:111 OPUS/48000/2\r\n"
        "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-16\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
        "a=rtpmap:96 VP8/90000\r\n";
    const std::string answer =
        "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=rtpmap:111 OPUS/48000/2\r\n"
        "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=rtpmap:96 VP8/90000\r\n";
    const auto kept = keepTelephoneEvent(answer, offer);
    EXPECT_EQ(kept,
              "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111 101\r\na=rtpmap:111 OPUS/48000/2\r\n"
              "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-16\r\n"
              "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=rtpmap:96 VP8/90000\r\n");
    EXPECT_EQ(keepTelephoneEvent(kept, offer), kept) << "already there";
    EXPECT_EQ(keepTelephoneEvent(answer, answer), answer) << "the offer had none";
}

}  // namespace
}  // namespace yx::rtc
