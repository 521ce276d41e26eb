/*
 * Checks the rewriting of SDP text: which payload type goes first on the audio lines, which packet
 * time replaces another, and what is left alone. Descriptions come from fixture files or inline
 * strings, and the results are compared either as whole texts or, through changedLines, as a list
 * of altered lines. A table covers chosen situations, nested loops cover the combinations of
 * preference, direction, flags and stored packet time, and shorter tests cover lookups,
 * single-codec helpers, typed descriptions and logging. The capture objects are created before the
 * calls whose output they collect, and live until their test ends.
 */
#include "calls/SdpCodecPreference.h"

#include "support/Capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace yx::calls {
namespace {

// Opened as binary so that the CR bytes of the file reach the tests unchanged. The check is an
// EXPECT because gtest's ASSERT macros need a function returning void; after a failed open the
// result is an empty string and the calling test goes on with it.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(YX_CALLS_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Drops each CR wherever it stands, not just those before an LF, so a CRLF text becomes its LF
// twin.
std::string withoutCr(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// Splits at LF and leaves a CR at the end of its line, so callers can still compare line endings.
// "a\r\nb\r\n" gives "a\r", "b\r" and an empty last piece; an empty text gives one empty line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The condition stores the position of the LF and tests it in one step. Since start is then lf
    // + 1, it is at most the length of the text, which both find and substr accept.
    for (std::size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1) {
        out.push_back(text.substr(start, lf - start));
    }
    // The rest is pushed even when it is empty, so a rewrite that loses the final line break
    // changes the line count and is noticed.
    out.push_back(text.substr(start));
    return out;
}

using Changes = std::vector<std::pair<std::string, std::string>>;

// The lines the rewrite changed, CRs left out; fails when the line count or
// the place of a CR changed.
Changes changedLines(const std::string& before, const std::string& after) {
    const auto in = lines(before);
    const auto out = lines(after);
    EXPECT_EQ(in.size(), out.size());
    Changes changes;
    // A count mismatch has been reported but does not stop the function, so the smaller size keeps
    // the index inside both vectors.
    for (std::size_t i = 0; i < std::min(in.size(), out.size()); ++i) {
        // The empty test comes first because back() on an empty string is undefined; the last
        // piece of a text ending in LF is such a string.
        const bool crIn = !in[i].empty() && in[i].back() == '\r';
        const bool crOut = !out[i].empty() && out[i].back() == '\r';
        EXPECT_EQ(crIn, crOut) << "line " << i << ": " << out[i];
        // The comparison includes the CR but the stored pair does not, so one expected list serves
        // both the CRLF and the LF run of a row.
        if (in[i] != out[i]) changes.emplace_back(withoutCr(in[i]), withoutCr(out[i]));
    }
    return changes;
}

// Names for the direction argument: false is a description made on this side, true is one that
// arrived from the peer.
constexpr bool kLocalOffer = false;
constexpr bool kReceived = true;

// Distinct per kind of call, so that a row shows which one was consulted.
const CodecPreferences kPrefs{"PCMU", "G729", "OPUS"};

// One call of the rewrite and the line changes it must cause, listed from top to bottom. An empty
// expected list means that the text must come back identical.
struct RewriteCase {
    const char* name;
    std::string sdp;  // CRLF; every row also runs with LF endings
    bool direction;
    bool pstn;
    bool video;
    // Initialised in the order app, telephone, video. Empty braces leave all three absent, which
    // differs from setting them to empty names.
    CodecPreferences prefs;
    // The stored packet time: nullopt means none is stored, while an empty string is a stored
    // value that must have no effect.
    std::optional<std::string> ptime;
    Changes expected;
};

TEST(SdpCodecPreference, RewriteTable) {
    test::ConsoleCapture console;  // the packet-time lines stay off the output
    const std::string audioOffer = fixture("webrtcbin_audio_offer.sdp");
    const std::string avOffer = fixture("webrtcbin_av_offer.sdp");
    const std::string pcmuAnswer = fixture("gateway_pcmu_answer.sdp");
    const std::string pcmaOffer = fixture("gateway_pcma_offer.sdp");
    const std::string g729Offer = fixture("gateway_g729_offer.sdp");
    const std::string twoAudio = fixture("two_audio_lines.sdp");
    // The audio line expected in both webrtcbin fixtures, and the "before" half of many rows, so
    // it must match them character for character. Preferring PCMU moves 0 forward, giving 0 111 8
    // 126; preferring G729 puts the unlisted 18 in front, giving 18 111 0 8 126.
    const std::string webrtcAudio = "m=audio 9 UDP/TLS/RTP/SAVPF 111 0 8 126";

    // Where two packet-time steps apply, a row shows just the final value. With G729 on a local
    // offer, the codec rule turns 20 into 80 and the stored 40 then replaces the 80, so the
    // expected pair is 20 to 40.
    const std::vector<RewriteCase> cases = {
        // Local offers: the configured preference picked by the flags goes first.
        {"voice offer, PCMU",
         audioOffer,
         kLocalOffer,
         false,
         false,
         kPrefs,
         std::nullopt,
         {{webrtcAudio, "m=audio 9 UDP/TLS/RTP/SAVPF 0 111 8 126"}}},
        {"telephone offer, G729 not listed is inserted",
         audioOffer,
         kLocalOffer,
         true,
         false,
         kPrefs,
         std::nullopt,
         {{webrtcAudio, "m=audio 9 UDP/TLS/RTP/SAVPF 18 111 0 8 126"}}},
        {"video offer, OPUS already first",
         audioOffer,
         kLocalOffer,
         false,
         true,
         kPrefs,
         std::nullopt,
         {}},
        {"telephone flag wins over video flag",
         audioOffer,
         kLocalOffer,
         true,
         true,
         kPrefs,
         std::nullopt,
         {{webrtcAudio, "m=audio 9 UDP/TLS/RTP/SAVPF 18 111 0 8 126"}}},
        {"OPUS preference with an app preference of OPUS",
         audioOffer,
         kLocalOffer,
         false,
         false,
         {"OPUS", "G729", "OPUS"},
         "40",
         {}},
        {"absent preference reads as the empty name: 18",
         audioOffer,
         kLocalOffer,
         false,
         false,
         {},
         std::nullopt,
         {{webrtcAudio, "m=audio 9 UDP/TLS/RTP/SAVPF 18 111 0 8 126"}}},
        {"voice offer, PCMU keeps ptime 20",
         avOffer,
         kLocalOffer,
         false,
         false,
         kPrefs,
         std::nullopt,
         {{webrtcAudio, "m=audio 9 UDP/TLS/RTP/SAVPF 0 111 8 126"}}},
        {"G729 turns ptime 20 into 80",
         avOffer,
         kLocalOffer,
         true,
         false,
         kPrefs,
         std::nullopt,
         {{webrtcAudio, "m=audio 9 UDP/TLS/RTP/SAVPF 18 111 0 8 126"},
          {"a=ptime:20", "a=ptime:80"}}},
        {"G729 then the stored 40",
         avOffer,
         kLocalOffer,
         true,
         false,
         kPrefs,
         "40",
         {{webrtcAudio, "m=audio 9 UDP/TLS/RTP/SAVPF 18 111 0 8 126"},
          {"a=ptime:20", "a=ptime:40"}}},
        {"an empty stored ptime changes nothing",
         avOffer,
         kLocalOffer,
         true,
         false,
         kPrefs,
         "",
         {{webrtcAudio, "m=audio 9 UDP/TLS/RTP/SAVPF 18 111 0 8 126"},
          {"a=ptime:20", "a=ptime:80"}}},
        {"video offer: stored ptime only, video line untouched",
         avOffer,
         kLocalOffer,
         false,
         true,
         kPrefs,
         "40",
         {{"a=ptime:20", "a=ptime:40"}}},
        {"lower-case preference: moved first, no ptime rule",
         avOffer,
         kLocalOffer,
         false,
         false,
         {"pcmu", "", ""},
         std::nullopt,
         {{webrtcAudio, "m=audio 9 UDP/TLS/RTP/SAVPF 0 111 8 126"}}},

        // Received PCMU-first: the app preference (callers pass both flags false).
        {"PCMU answer, OPUS preferred",
         pcmuAnswer,
         kReceived,
         false,
         false,
         {"OPUS", "G729", "PCMA"},
         "40",
         {{"m=audio 31450 UDP/TLS/RTP/SAVPF 0 8 18 101",
           "m=audio 31450 UDP/TLS/RTP/SAVPF 111 0 8 18 101"}}},
        {"PCMU answer, PCMA preferred: ptime 60 to 20, then stored",
         pcmuAnswer,
         kReceived,
         false,
         false,
         {"PCMA", "", ""},
         "40",
         {{"m=audio 31450 UDP/TLS/RTP/SAVPF 0 8 18 101",
           "m=audio 31450 UDP/TLS/RTP/SAVPF 8 0 18 101"},
          {"a=ptime:60", "a=ptime:40"}}},
        {"PCMU answer, G729 preferred: no stored ptime on a received one",
         pcmuAnswer,
         kReceived,
         false,
         false,
         {"G729", "", ""},
         "40",
         {{"m=audio 31450 UDP/TLS/RTP/SAVPF 0 8 18 101",
           "m=audio 31450 UDP/TLS/RTP/SAVPF 18 0 8 101"},
          {"a=ptime:60", "a=ptime:80"}}},
        {"PCMU answer, telephone flag consults the PSTN preference",
         pcmuAnswer,
         kReceived,
         true,
         false,
         {"OPUS", "PCMA", "G729"},
         std::nullopt,
         {{"m=audio 31450 UDP/TLS/RTP/SAVPF 0 8 18 101",
           "m=audio 31450 UDP/TLS/RTP/SAVPF 8 0 18 101"},
          {"a=ptime:60", "a=ptime:20"}}},
        {"PCMU answer, PCMU preferred: ptime 60 to 20",
         pcmuAnswer,
         kReceived,
         false,
         false,
         kPrefs,
         "40",
         {{"a=ptime:60", "a=ptime:20"}}},

        // Received PCMA-first: PCMA stays, every line gets its packet time.
        {"PCMA offer",
         pcmaOffer,
         kReceived,
         false,
         false,
         kPrefs,
         std::nullopt,
         {{"a=ptime:80", "a=ptime:20"}, {"a=ptime:60", "a=ptime:20"}}},
        {"PCMA offer with stored ptime",
         pcmaOffer,
         kReceived,
         true,
         true,
         kPrefs,
         "40",
         {{"a=ptime:80", "a=ptime:40"}, {"a=ptime:60", "a=ptime:40"}}},

        // Received, anything else: the text passes unchanged.
        {"G729-first offer", g729Offer, kReceived, false, false, kPrefs, "40", {}},
        {"OPUS-first offer", audioOffer, kReceived, false, false, kPrefs, "40", {}},
        {"no audio line",
         "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 0 96\r\na=ptime:80\r\n",
         kReceived,
         false,
         false,
         kPrefs,
         "40",
         {}},

        // The last audio line decides; every audio line is rebuilt.
        {"two audio lines, the second PCMU-first",
         twoAudio,
         kReceived,
         false,
         false,
         {"PCMA", "", ""},
         std::nullopt,
         {{"m=audio 31460 UDP/TLS/RTP/SAVPF 111 0 8 126",
           "m=audio 31460 UDP/TLS/RTP/SAVPF 8 111 0 126"},
          {"m=audio 31462 UDP/TLS/RTP/SAVPF 0 111 8", "m=audio 31462 UDP/TLS/RTP/SAVPF 8 0 111"},
          {"a=ptime:60", "a=ptime:20"}}},

        // Payload type lists.
        {"duplicate PT listed once, first",
         "m=audio 9 UDP/TLS/RTP/SAVPF 111 0 8 0 126\r\n",
         kLocalOffer,
         false,
         false,
         kPrefs,
         std::nullopt,
         {{"m=audio 9 UDP/TLS/RTP/SAVPF 111 0 8 0 126",
           "m=audio 9 UDP/TLS/RTP/SAVPF 0 111 8 126"}}},
        {"PT last before the CR",
         "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111 8 0\r\na=mid:0\r\n",
         kLocalOffer,
         false,
         false,
         kPrefs,
         std::nullopt,
         {{"m=audio 9 UDP/TLS/RTP/SAVPF 111 8 0", "m=audio 9 UDP/TLS/RTP/SAVPF 0 111 8"}}},
        {"3-field audio line, local offer",
         "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF\r\na=ptime:20\r\n",
         kLocalOffer,
         false,
         false,
         kPrefs,
         std::nullopt,
         {}},
        {"3-field audio line, received",
         "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF\r\na=ptime:60\r\n",
         kReceived,
         false,
         false,
         kPrefs,
         "40",
         {}},
        {"stored ptime replaces only the first match of a line, any case",
         "m=audio 9 RTP/AVP 0\r\nA=PTIME:30 a=ptime:20\r\n",
         kLocalOffer,
         false,
         false,
         {"OPUS", "", ""},
         "40",
         {{"m=audio 9 RTP/AVP 0", "m=audio 9 RTP/AVP 111 0"},
          {"A=PTIME:30 a=ptime:20", "a=ptime:40 a=ptime:20"}}},
    };

    for (const RewriteCase& c : cases) {
        // Rows are written with CRLF, and the second pass strips the CRs to prove that the result
        // does not depend on the line ending.
        for (const bool crlf : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (crlf ? " (CRLF)" : " (LF)"));
            const std::string in = crlf ? c.sdp : withoutCr(c.sdp);
            const std::string out =
                updatePreferredCodecWithSDP_forCallDirection_isOutgoingPSTNCall_isOutgoingVideoCall(
                    in, c.direction, c.pstn, c.video, c.prefs, c.ptime);
            EXPECT_EQ(changedLines(in, out), c.expected);
            // The change list is also empty when lines were merely added or removed at the end, so
            // the whole text is compared as well.
            if (c.expected.empty()) {
                EXPECT_EQ(out, in);
            }
        }
    }
}

// Every preference name against every direction, flag pair and stored ptime, over
// a PCMU-first description (so both directions consult the preference).
TEST(SdpCodecPreference, EveryPreferenceDirectionAndFlags) {
    test::ConsoleCapture console;
    // Mixes exact names, a lower-case one, an unknown one and the empty one. The last three
    // separate the two lookups: "opus" still finds 111 but triggers no packet-time rule, and "AMR"
    // and "" fall back to 18 without the 80 that the name G729 brings.
    const std::vector<std::string> names = {"OPUS", "PCMU", "PCMA", "G729", "G722",
                                            "ISAC", "ILBC", "opus", "AMR",  ""};
    // Payload type and the ptime rewrite {20, 60, 80} per exact name.
    const std::map<std::string, std::pair<std::string, std::array<int, 3>>> expectedFor = {
        {"OPUS", {"111", {20, 60, 20}}}, {"PCMU", {"0", {20, 20, 20}}},
        {"PCMA", {"8", {20, 20, 20}}},   {"G729", {"18", {80, 80, 80}}},
        {"G722", {"9", {20, 60, 80}}},   {"ISAC", {"104", {20, 60, 80}}},
        {"ILBC", {"102", {20, 60, 80}}}, {"opus", {"111", {20, 60, 80}}},
        {"AMR", {"18", {20, 60, 80}}},   {"", {"18", {20, 60, 80}}},
    };
    // The list holds C strings, and the loop variable turns each into a std::string; without that,
    // "v=0" + crlf would try to add two pointers.
    for (const std::string crlf : {"\r\n", "\n"}) {
        // Three packet times are present because the rules treat them differently: OPUS changes 80
        // to 20 but leaves 60, PCMU and PCMA bring all three to 20, and G729 brings all three to
        // 80.
        const std::string sdp = "v=0" + crlf + "m=audio 9 UDP/TLS/RTP/SAVPF 0 111 8 126" + crlf +
                                "a=ptime:20" + crlf + "a=ptime:60" + crlf + "a=ptime:80" + crlf;
        for (std::size_t i = 0; i < names.size(); ++i) {
            // Rotates the list so that each name takes each of the three roles, with different
            // names in the other two. The modulo wraps at the end: for i = 9 the app preference is
            // "", the telephone one OPUS and the video one PCMU.
            const CodecPreferences prefs{names[i], names[(i + 1) % names.size()],
                                         names[(i + 2) % names.size()]};
            for (const bool direction : {false, true}) {
                for (const bool pstn : {false, true}) {
                    for (const bool video : {false, true}) {
                        for (const std::optional<std::string>& ptime :
                             {std::optional<std::string>(), std::optional<std::string>("40")}) {
                            // Restates the order of choice on its own: telephone before video, and
                            // app when neither flag is set. The dereferences are valid because
                            // prefs was filled with three names above.
                            const std::string chosen = pstn    ? *prefs.pstnCalls
                                                       : video ? *prefs.videoCalls
                                                               : *prefs.appCalls;
                            SCOPED_TRACE(chosen + (direction ? " received" : " local") +
                                         (pstn ? " pstn" : "") + (video ? " video" : "") +
                                         (ptime ? " ptime" : ""));
                            // at() throws for a name without an entry, so a name added to the list
                            // above but not to the map fails the test instead of passing with a
                            // default.
                            const auto& [pt, times] = expectedFor.at(chosen);
                            std::string mline = "m=audio 9 UDP/TLS/RTP/SAVPF " + pt;
                            for (const char* other : {"0", "111", "8", "126"}) {
                                // The chosen type was written first, so it is skipped here to
                                // avoid listing it twice. PCMA gives 8 0 111 126; G722, not in the
                                // original list, gives 9 0 111 8 126.
                                if (pt != other) mline += std::string(" ") + other;
                            }
                            // The stored value applies to any local description, but to a received
                            // one only when PCMA is chosen. With "40" stored, PCMU gives 40, 40,
                            // 40 locally and 20, 20, 20 when received, while PCMA gives 40, 40, 40
                            // both ways. The variable name is legal because override is special
                            // only in member declarations.
                            const bool override = ptime && (!direction || chosen == "PCMA");
                            std::string expected = "v=0" + crlf + mline + crlf;
                            for (const int t : times) {
                                expected +=
                                    "a=ptime:" + (override ? *ptime : std::to_string(t)) + crlf;
                            }
                            // The whole text is compared, so a stray change to a line ending or to
                            // the first line also fails.
                            EXPECT_EQ(
                                updatePreferredCodecWithSDP_forCallDirection_isOutgoingPSTNCall_isOutgoingVideoCall(
                                    sdp, direction, pstn, video, prefs, ptime),
                                expected);
                        }
                    }
                }
            }
        }
    }
}

// Covers both directions of the lookup. Names match in any case and unknown ones give 18; numbers
// are read from the first payload type of the last audio line, and unknown ones give G729.
TEST(SdpCodecPreference, CodecTables) {
    const std::vector<std::pair<std::string, std::string>> names = {
        {"G729", "18"},  {"G722", "9"},   {"PCMU", "0"}, {"pcma", "8"}, {"Opus", "111"},
        {"ISAC", "104"}, {"iLBC", "102"}, {"AMR", "18"}, {"", "18"},
    };
    for (const auto& [name, pt] : names) EXPECT_EQ(payloadTypeForCodec(name), pt) << name;

    // The 20-digit number does not fit in 64 bits and must be treated like an unknown type, not
    // throw. An empty result means that there is no audio line or that the last one lists no type,
    // even if an earlier audio line does.
    const std::vector<std::pair<std::string, std::string>> sdps = {
        {"m=audio 9 UDP/TLS/RTP/SAVPF 0 8", "PCMU"},
        {"m=audio 9 UDP/TLS/RTP/SAVPF 8\r\n", "PCMA"},
        {"m=audio 9 RTP/AVP 9", "G722"},
        {"m=audio 9 RTP/AVP 18", "G729"},
        {"m=audio 9 RTP/AVP 102", "ILBC"},
        {"m=audio 9 RTP/AVP 104\r", "ISAC"},
        {"m=audio 9 RTP/AVP 111 0", "OPUS"},
        {"m=audio 9 RTP/AVP 126", "G729"},
        {"m=audio 9 RTP/AVP 99999999999999999999", "G729"},
        {"m=audio 9 RTP/AVP", ""},
        {"m=audio 9 RTP/AVP 111\nm=audio 9 RTP/AVP 8", "PCMA"},
        {"m=audio 9 RTP/AVP 111\nm=audio 9 RTP/AVP", ""},
        {"v=0\nm=video 9 RTP/AVP 0", ""},
        {"", ""},
    };
    for (const auto& [sdp, codec] : sdps)
        EXPECT_EQ(getPreferredCodecStringFromSDP(sdp), codec) << sdp;
}

TEST(SdpCodecPreference, UnusedHelpers) {
    // Here 0 stands between two spaces, the form the PCMU helper looks for; it moves to the front
    // and the packet time goes from 80 to 20.
    const std::string pcmu = "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111 0 8\r\na=ptime:80\r\n";
    EXPECT_EQ(sessionDescriptionForPCMU(pcmu),
              "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 0 111 8\r\na=ptime:20\r\n");
    // 0 last before the CR is not " 0 ", and a short line is left alone.
    for (const std::string same :
         {"m=audio 9 UDP/TLS/RTP/SAVPF 111 0\r\n", "m=audio 9 UDP/TLS/RTP/SAVPF\n",
          "m=audio 9 RTP/AVP 111 0 8\n"}) {
        // The third text does have 0 between spaces, but its profile is RTP/AVP instead of
        // UDP/TLS/RTP/SAVPF, and it too must come back untouched.
        EXPECT_EQ(sessionDescriptionForPCMU(same), same);
    }

    const std::string offer = fixture("webrtcbin_audio_offer.sdp");
    // Nothing in this offer may change: 18 is not inserted, unlike in the preference rewrite with
    // G729.
    EXPECT_EQ(sessionDescriptionForG729(offer), offer);
    // The name is matched as written: webrtcbin's upper-case OPUS is left alone.
    EXPECT_EQ(sessionDescriptionForModifiedOpus(offer), offer);
    // Uses the lower-case codec name and type 109 instead of 111, so the helper has to take the
    // number from the rtpmap line to find the right fmtp line.
    const std::string browser =
        "m=audio 9 UDP/TLS/RTP/SAVPF 109 0\r\na=rtpmap:109 opus/48000/2\r\n"
        "a=fmtp:109 minptime=10;useinbandfec=1\r\na=rtpmap:0 PCMU/8000\r\n";
    // The fmtp line is replaced as a whole, not merged: minptime goes from 10 to 60. The ptime and
    // maxptime lines follow it directly, ahead of the next rtpmap, and the audio line keeps its
    // order.
    EXPECT_EQ(sessionDescriptionForModifiedOpus(browser),
              "m=audio 9 UDP/TLS/RTP/SAVPF 109 0\r\na=rtpmap:109 opus/48000/2\r\n"
              "a=fmtp:109 maxplaybackrate=8000; minptime=60; sprop-maxcapturerate=8000; "
              "maxaveragebitrate=12000; stereo=1; sprop-stereo=1; useinbandfec=1; "
              "usedtx=1\r\na=ptime:60\r\na=maxptime:120\r\na=rtpmap:0 PCMU/8000\r\n");

    // Peer-reflexive candidates count as true along with relay and server-reflexive ones, although
    // the function's name mentions only those two. Host candidates and an empty line give false.
    const std::vector<std::pair<std::string, bool>> candidates = {
        {"candidate:1 1 UDP 2130706431 127.0.0.1 50000 typ host", false},
        {"candidate:2 1 UDP 1694498815 203.0.113.7 50001 typ srflx raddr 0.0.0.0 rport 0", true},
        {"candidate:3 1 UDP 16777215 127.0.0.1 49152 typ relay raddr 0.0.0.0 rport 0", true},
        {"candidate:4 1 UDP 1845501695 203.0.113.7 50002 typ prflx", true},
        {"", false},
    };
    for (const auto& [line, expected] : candidates)
        EXPECT_EQ(isRelayOrSrlfxCandidate(line), expected) << line;
}

TEST(SdpCodecPreference, DescriptionsKeepTheirType) {
    test::ConsoleCapture console;
    // A provisional answer is used because a wrapper that rebuilt the description with a fixed
    // Answer type would then be caught.
    const rtc::SessionDescription provisional{rtc::SdpType::PrAnswer,
                                              fixture("gateway_pcmu_answer.sdp")};
    const auto rewritten =
        updatePreferredCodecWithSDP_forCallDirection_isOutgoingPSTNCall_isOutgoingVideoCall(
            provisional, kReceived, false, false, {"PCMA", "", ""}, "40");
    EXPECT_EQ(rewritten.type, rtc::SdpType::PrAnswer);
    // The CRLF in the searched text shows that 101 is still the last type and that the line ending
    // survived the rewrite.
    EXPECT_NE(rewritten.sdp.find("SAVPF 8 0 18 101\r\n"), std::string::npos);
    EXPECT_EQ(getPreferredCodecStringFromSDP(rewritten), "PCMA");
    // With 8 0 9 the 0 has a space on both sides, so the PCMU helper really rewrites this text and
    // the type is checked on a changed description.
    const rtc::SessionDescription answer{rtc::SdpType::Answer,
                                         "m=audio 9 UDP/TLS/RTP/SAVPF 8 0 9\r\n"};
    EXPECT_EQ(sessionDescriptionForPCMU(answer).type, rtc::SdpType::Answer);
    EXPECT_EQ(sessionDescriptionForPCMU(answer).sdp, "m=audio 9 UDP/TLS/RTP/SAVPF 0 8 9\r\n");
    // There is no opus rtpmap line here, so this covers the type on the path where the helper
    // finds nothing to modify.
    EXPECT_EQ(sessionDescriptionForModifiedOpus(answer).type, rtc::SdpType::Answer);
    EXPECT_EQ(sessionDescriptionForG729(answer).sdp, answer.sdp);
}

// Two outputs are watched apart: the log, which receives the codec choice and the SDP lines, and
// the console, which receives the final packet time.
TEST(SdpCodecPreference, LogsLinesWithoutIcePassword) {
    test::LogCapture log;
    test::ConsoleCapture console;
    const std::string offer = fixture("webrtcbin_av_offer.sdp");
    (void)updatePreferredCodecWithSDP_forCallDirection_isOutgoingPSTNCall_isOutgoingVideoCall(
        offer, kLocalOffer, true, false, kPrefs, "40");
    // The telephone flag is set in the call above, so the name logged must be the second
    // preference, G729.
    EXPECT_TRUE(log.hasLine("::VUDEVE:: Preferred Codec mentioned is G729"));
    EXPECT_TRUE(log.contains("::VUDEVE:: SDP inside Updating Codec is a=ice-pwd:<redacted>"));
    // This check means something only while the literal equals the password in the fixture; if the
    // fixture is regenerated, change both together.
    EXPECT_FALSE(log.contains("Pw6eRt1yUi8oPa3sDf5gHj2kLz9xCv4b"));
    // Shows the value after both steps, the 80 of the G729 rule and then the stored 40.
    EXPECT_TRUE(console.hasLine("VUDEVE::final pTime after setting changed : a=ptime:40"));

    // An operation that ends at the codec choice logs nothing.
    log.clear();
    (void)updatePreferredCodecWithSDP_forCallDirection_isOutgoingPSTNCall_isOutgoingVideoCall(
        offer, kReceived, false, false, kPrefs, std::nullopt);
    // The log was cleared first, so lines from the earlier rewrite cannot count. The same offer
    // taken as received starts with 111, neither PCMU nor PCMA, so the rewrite returns before it
    // reaches the logging.
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace yx::calls
