// The call's table as a function: every event, state, hold status and kind of
// call. The hold events give the rows written out below (the state and who
// holds after, by the state before); every combination keeps the rules that
// hold across the table: ended absorbs, a new call starts from fresh facts, a
// hold message of the other kind of call is refused, and a hold event while
// the path is lost changes only who holds.

#include <YXCall.h>
#include <YXContact.h>
#include <YXVideoCallView.h>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "calls/CallStateTable.h"

namespace {

using yx::calls::CallEvent;
using yx::calls::CallFacts;
using yx::calls::CallKind;
using yx::calls::nextCall;

// Every event of the enumeration, in order (they are one run, TearDown last).
std::vector<CallEvent> allEvents() {
    std::vector<CallEvent> events;
    for (int e = 0; e <= static_cast<int>(yx::calls::kLastCallEvent); ++e)
        events.push_back(static_cast<CallEvent>(e));
    return events;
}

bool isGatewayHoldEvent(CallEvent e) {
    return e == CallEvent::GatewayHold || e == CallEvent::GatewayRelease ||
           e == CallEvent::GatewayHoldConfirmed || e == CallEvent::GatewayReleaseConfirmed;
}
bool isPeerHoldEvent(CallEvent e) {
    return e == CallEvent::FarEndHold || e == CallEvent::FarEndRelease ||
           e == CallEvent::HoldConfirmed || e == CallEvent::ReleaseConfirmed;
}
bool isHoldEvent(CallEvent e) {
    return isGatewayHoldEvent(e) || isPeerHoldEvent(e) || e == CallEvent::UserHold ||
           e == CallEvent::UserRelease || e == CallEvent::KeptHold;
}
// The host's own facts: each sets its one fact on a live call.
bool isHostFactEvent(CallEvent e) {
    switch (e) {
        case CallEvent::Mute:
        case CallEvent::Unmute:
        case CallEvent::VideoMute:
        case CallEvent::VideoUnmute:
        case CallEvent::SpeakerOn:
        case CallEvent::SpeakerOff:
        case CallEvent::BluetoothOn:
        case CallEvent::BluetoothOff:
        case CallEvent::Record:
        case CallEvent::ShowViews:
            return true;
        default:
            return false;
    }
}

// The states 0..8 after `event` ('-': refused), and who holds after it ('.': refused).
struct Outcome {
    std::string states;
    std::string holds;
};
Outcome outcome(CallEvent event, const CallFacts& facts) {
    Outcome o;
    for (int s = 0; s <= 8; ++s) {
        const auto step = nextCall(s, event, facts);
        o.states += step ? static_cast<char>('0' + step->state) : '-';
        o.holds += step ? static_cast<char>('0' + step->facts.holdStatus) : '.';
    }
    return o;
}

CallFacts facts(CallKind kind, std::int64_t hold, bool gatewayHolds = false) {
    CallFacts f;
    f.placedHere = true;
    f.kind = kind;
    f.holdStatus = hold;
    f.gatewayHolds = gatewayHolds;
    return f;
}

TEST(CallStateTableTest, HoldEventsGiveTheirRowsByStateHoldStatusAndKind) {
    constexpr CallKind app = CallKind::App;
    constexpr CallKind tel = CallKind::Telephone;
    struct Row {
        const char* name;
        CallEvent event;
        CallFacts facts;
        const char* states;  // by the state before, 0..8
        const char* holds;
    };
    const Row rows[] = {
        // the peer's 337: before the call connects kept; in 7 only who holds changes
        {"337 hold, nobody holds", CallEvent::FarEndHold, facts(app, 0), "-1234667-", ".2222222."},
        {"337 hold, held here", CallEvent::FarEndHold, facts(app, 1), "-1234667-", ".3333333."},
        {"337 hold, held there", CallEvent::FarEndHold, facts(app, 2), "-1234667-", ".2222222."},
        {"337 hold, held both", CallEvent::FarEndHold, facts(app, 3), "-1234667-", ".3333333."},
        {"337 release, held there", CallEvent::FarEndRelease, facts(app, 2), "-1234557-",
         ".0000000."},
        {"337 release, held both", CallEvent::FarEndRelease, facts(app, 3), "-1234567-",
         ".1111111."},
        {"337 release, held here", CallEvent::FarEndRelease, facts(app, 1), "-1234567-",
         ".1111111."},
        {"337 release, nobody holds", CallEvent::FarEndRelease, facts(app, 0), "-1234557-",
         ".0000000."},
        {"338 hold confirmed", CallEvent::HoldConfirmed, facts(app, 1), "-----667-", ".....111."},
        {"338 release confirmed", CallEvent::ReleaseConfirmed, facts(app, 0), "-----557-",
         ".....000."},
        {"338 hold confirmed, released before", CallEvent::HoldConfirmed, facts(app, 0),
         "-----557-", ".....000."},
        {"338 release confirmed, held there", CallEvent::ReleaseConfirmed, facts(app, 2),
         "-----667-", ".....222."},
        // 337 and 338 on a telephone call: refused everywhere
        {"337 hold, telephone", CallEvent::FarEndHold, facts(tel, 0), "---------", "........."},
        {"337 release, telephone", CallEvent::FarEndRelease, facts(tel, 2), "---------",
         "........."},
        {"338 hold confirmed, telephone", CallEvent::HoldConfirmed, facts(tel, 1), "---------",
         "........."},
        {"338 release confirmed, telephone", CallEvent::ReleaseConfirmed, facts(tel, 0),
         "---------", "........."},
        // the gateway's 239 and 240: the hold status stays as it is
        {"239 hold", CallEvent::GatewayHold, facts(tel, 0), "-1234667-", ".0000000."},
        {"239 hold, held here", CallEvent::GatewayHold, facts(tel, 1), "-1234667-", ".1111111."},
        {"239 release", CallEvent::GatewayRelease, facts(tel, 0, true), "-1234557-", ".0000000."},
        {"239 release, held here", CallEvent::GatewayRelease, facts(tel, 1, true), "-1234567-",
         ".1111111."},
        {"240 hold confirmed", CallEvent::GatewayHoldConfirmed, facts(tel, 1), "-----667-",
         ".....111."},
        {"240 release confirmed", CallEvent::GatewayReleaseConfirmed, facts(tel, 0), "-----557-",
         ".....000."},
        // 239 and 240 on an app call: refused everywhere
        {"239 hold, app", CallEvent::GatewayHold, facts(app, 0), "---------", "........."},
        {"239 release, app", CallEvent::GatewayRelease, facts(app, 0, true), "---------",
         "........."},
        {"240 hold confirmed, app", CallEvent::GatewayHoldConfirmed, facts(app, 1), "---------",
         "........."},
        {"240 release confirmed, app", CallEvent::GatewayReleaseConfirmed, facts(app, 0),
         "---------", "........."},
        // the user's hold and release, either kind
        {"user holds", CallEvent::UserHold, facts(app, 0), "-----56--", ".....11.."},
        {"user holds again", CallEvent::UserHold, facts(tel, 1), "---------", "........."},
        {"user holds, held both", CallEvent::UserHold, facts(app, 3), "---------", "........."},
        {"user holds, held there", CallEvent::UserHold, facts(app, 2), "-----56--", ".....33.."},
        // in 5 the user's hold is pending: the release cancels it
        {"user releases", CallEvent::UserRelease, facts(tel, 1), "-----55--", ".....00.."},
        {"user releases, held both", CallEvent::UserRelease, facts(app, 3), "-----56--",
         ".....22.."},
        {"user releases, held there", CallEvent::UserRelease, facts(app, 2), "---------",
         "........."},
        {"user releases, nobody holds", CallEvent::UserRelease, facts(tel, 0), "---------",
         "........."},
        // the path comes back: 6 while anyone holds
        {"ICE connected, nobody holds", CallEvent::IceConnected, facts(app, 0), "-1535565-",
         ".0000000."},
        {"ICE connected, held here", CallEvent::IceConnected, facts(tel, 1), "-1535566-",
         ".1111111."},
        {"ICE connected, held there", CallEvent::IceConnected, facts(app, 2), "-1535566-",
         ".2222222."},
        {"ICE connected, held both", CallEvent::IceConnected, facts(app, 3), "-1535566-",
         ".3333333."},
        {"ICE connected, the gateway holds", CallEvent::IceConnected, facts(tel, 0, true),
         "-1535566-", ".0000000."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome o = outcome(row.event, row.facts);
        EXPECT_EQ(o.states, row.states);
        EXPECT_EQ(o.holds, row.holds);
    }
}

// A hold that came before the call connected: tracks stay on while it rings,
// the kept hold moves a connected call to 6 once, and then the tracks go off.
TEST(CallStateTableTest, AHoldKeptForTheConnectIsAppliedOnce) {
    for (const bool gateway : {false, true}) {
        SCOPED_TRACE(gateway ? "239" : "337");
        CallFacts f = facts(gateway ? CallKind::Telephone : CallKind::App, 0);
        const auto held = nextCall(YXCallStateIncomingCall,
                                   gateway ? CallEvent::GatewayHold : CallEvent::FarEndHold, f);
        ASSERT_TRUE(held);
        EXPECT_EQ(held->state, YXCallStateIncomingCall);
        EXPECT_TRUE(held->facts.keptHold);
        EXPECT_FALSE(yx::calls::holdWantsTracksOff(held->facts)) << "still answerable";
        EXPECT_EQ(outcome(CallEvent::KeptHold, held->facts).states, "-----6---");
        const auto applied = nextCall(YXCallStateConnected, CallEvent::KeptHold, held->facts);
        ASSERT_TRUE(applied);
        EXPECT_TRUE(yx::calls::holdWantsTracksOff(applied->facts));
        EXPECT_EQ(outcome(CallEvent::KeptHold, applied->facts).states, "---------");
    }
}

// Every event in every state, with every hold status, both kinds, placed or
// taken, the gateway holding or not: the rules that hold across the table.
TEST(CallStateTableTest, EveryEventStateHoldStatusAndKindKeepsTheTablesRules) {
    for (const CallEvent event : allEvents()) {
        for (const CallKind kind : {CallKind::App, CallKind::Telephone}) {
            for (std::int64_t hold = 0; hold <= 3; ++hold) {
                for (const bool placed : {false, true}) {
                    for (const bool gatewayHolds : {false, true}) {
                        CallFacts f = facts(kind, hold, gatewayHolds);
                        f.placedHere = placed;
                        for (int s = 0; s <= 8; ++s) {
                            SCOPED_TRACE(::testing::Message()
                                         << "event " << static_cast<int>(event) << " kind "
                                         << static_cast<int>(kind) << " hold " << hold << " placed "
                                         << placed << " gateway " << gatewayHolds << " state "
                                         << s);
                            CallFacts given = f;
                            given.recordingKey = "key";
                            const auto step = nextCall(s, event, f, given);
                            if (event == CallEvent::TearDown) {
                                ASSERT_TRUE(step);
                                EXPECT_EQ(step->state, YXCallStateIdle);
                                EXPECT_EQ(step->facts, f) << "the tear-down keeps the hold";
                                continue;
                            }
                            if (s == YXCallStateEnded) {
                                EXPECT_FALSE(step) << "ended absorbs everything";
                                continue;
                            }
                            if ((kind == CallKind::App && isGatewayHoldEvent(event)) ||
                                (kind == CallKind::Telephone && isPeerHoldEvent(event))) {
                                EXPECT_FALSE(step) << "a hold message of the other kind";
                                continue;
                            }
                            if (!step) continue;
                            if (event == CallEvent::Place || event == CallEvent::Offered) {
                                EXPECT_EQ(s, YXCallStateIdle);
                                CallFacts fresh;
                                fresh.kind = kind;
                                fresh.placedHere = event == CallEvent::Place;
                                EXPECT_EQ(step->facts, fresh) << "a new call starts afresh";
                                continue;
                            }
                            EXPECT_EQ(step->facts.kind, kind);
                            EXPECT_EQ(step->facts.placedHere, placed);
                            if (!isHoldEvent(event) && !isHostFactEvent(event)) {
                                EXPECT_EQ(step->facts, f) << "only hold events move who holds";
                            }
                            if (isHostFactEvent(event)) {
                                EXPECT_EQ(step->state, s) << "a host's fact moves no state";
                                EXPECT_EQ(step->facts.holdStatus, f.holdStatus);
                            }
                            if (isHoldEvent(event) && s == YXCallStateReconnecting) {
                                EXPECT_EQ(step->state, YXCallStateReconnecting)
                                    << "the lost path stays lost";
                            }
                            if (event == CallEvent::UserHold) {
                                EXPECT_EQ(step->state, s) << "the confirmation moves the state";
                            }
                            if (event == CallEvent::UserRelease) {
                                const bool held = step->facts.holdStatus != YXHoldStatusNone ||
                                                  step->facts.gatewayHolds;
                                EXPECT_EQ(step->state,
                                          held ? s : std::int64_t{YXCallStateConnected})
                                    << "nobody holds: connected at once";
                            }
                        }
                    }
                }
            }
        }
    }
}

}  // namespace

namespace {

// Every event, in every state, with every hold status, mute and camera switch,
// for voice, video and telephone calls: the devices after the step are what the
// step's state and facts say, and a mute holds through every event but its own.
TEST(CallStateTableTest, TheDevicesFollowTheFactsOfEveryStep) {
    using yx::calls::devicesFor;
    int checked = 0;
    for (const CallEvent event : allEvents()) {
        for (const CallKind kind : {CallKind::App, CallKind::Telephone}) {
            for (const bool video : {false, true}) {
                if (video && kind == CallKind::Telephone) continue;
                for (std::int64_t hold = 0; hold <= 3; ++hold) {
                    for (const bool muted : {false, true}) {
                        for (const bool cameraOff : {false, true}) {
                            CallFacts f =
                                facts(kind, hold, kind == CallKind::Telephone && hold != 0);
                            f.video = video;
                            f.muted = muted;
                            f.videoMuted = cameraOff;
                            CallFacts given = f;
                            given.recordingKey = "key";
                            for (int s = 0; s <= 8; ++s) {
                                SCOPED_TRACE(::testing::Message()
                                             << "event " << static_cast<int>(event) << " kind "
                                             << static_cast<int>(kind) << " video " << video
                                             << " hold " << hold << " muted " << muted
                                             << " camera off " << cameraOff << " state " << s);
                                const auto step = nextCall(s, event, f, given);
                                if (!step) continue;
                                ++checked;
                                const CallFacts& after = step->facts;
                                const bool live = step->state != YXCallStateIdle &&
                                                  step->state != YXCallStateEnded;
                                const bool held =
                                    (after.holdStatus != YXHoldStatusNone || after.gatewayHolds) &&
                                    !after.keptHold;
                                const auto devices = devicesFor(step->state, after);
                                EXPECT_EQ(devices.audio, live && !after.muted && !held);
                                EXPECT_EQ(devices.camera,
                                          live && after.video && !after.videoMuted && !held);
                                if (event == CallEvent::Place || event == CallEvent::Offered ||
                                    event == CallEvent::TearDown)
                                    continue;
                                if (event != CallEvent::Mute && event != CallEvent::Unmute) {
                                    EXPECT_EQ(after.muted, muted) << "the mute holds";
                                    EXPECT_FALSE(muted && devices.audio);
                                }
                                EXPECT_FALSE(held && devices.audio) << "a hold keeps it off";
                            }
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(checked, 1000);
}

// The rows of the faults: a muted microphone stays off through a hold and its
// release, by the peer or the user; a release before the confirmation cancels
// the hold and brings the microphone back.
TEST(CallStateTableTest, AMutedMicrophoneStaysOffThroughHoldsAndTheirReleases) {
    struct Row {
        const char* name;
        std::vector<CallEvent> events;
        bool audio;  // after the last
    };
    const Row rows[] = {
        {"muted, peer holds and releases",
         {CallEvent::Mute, CallEvent::FarEndHold, CallEvent::FarEndRelease},
         false},
        {"muted, user holds, confirmed, releases",
         {CallEvent::Mute, CallEvent::UserHold, CallEvent::HoldConfirmed, CallEvent::UserRelease,
          CallEvent::ReleaseConfirmed},
         false},
        {"held by the user, unmuted",
         {CallEvent::UserHold, CallEvent::HoldConfirmed, CallEvent::Mute, CallEvent::Unmute},
         false},
        {"hold pending, released", {CallEvent::UserHold, CallEvent::UserRelease}, true},
        {"hold pending, released, then confirmed",
         {CallEvent::UserHold, CallEvent::UserRelease, CallEvent::HoldConfirmed},
         true},
        {"unmuted after a release",
         {CallEvent::Mute, CallEvent::FarEndHold, CallEvent::FarEndRelease, CallEvent::Unmute},
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::int64_t state = YXCallStateConnected;
        CallFacts f = facts(CallKind::App, 0);
        for (const CallEvent e : row.events) {
            const auto step = nextCall(state, e, f);
            ASSERT_TRUE(step) << static_cast<int>(e);
            state = step->state;
            f = step->facts;
        }
        EXPECT_EQ(yx::calls::devicesFor(state, f).audio, row.audio);
    }
}

}  // namespace

namespace {

using yx::calls::brokenCallRule;

// A state and its facts as one comparable key (the pointers by whether they are set).
std::string key(std::int64_t state, const CallFacts& f) {
    std::string k = std::to_string(state) + "/" + std::to_string(f.holdStatus) + "/";
    for (const bool b :
         {f.placedHere, f.kind == CallKind::Telephone, f.video, f.gatewayHolds, f.keptHold, f.muted,
          f.videoMuted, f.speaker, f.bluetooth, f.recording, f.recordingKey.has_value(),
          f.remoteNumber.has_value(), f.remoteContact != nullptr, f.views != nullptr})
        k += b ? '1' : '0';
    return k;
}

// Every state and facts a call can reach from a fresh object, by any run of
// events (each with what a host or the far end may bring), keeps the rules the
// call asserts after each of its moves.
TEST(CallStateTableTest, EveryReachableStepKeepsTheCallsRules) {
    const auto contact = std::make_shared<YXContact>();
    const auto views = YXVideoCallView::initWithFrame({{0, 0}, {320, 480}});
    std::vector<CallFacts> givens(3);
    givens[0].kind = CallKind::App;
    givens[0].video = true;
    givens[0].remoteNumber = "+15550100";
    givens[0].remoteContact = contact;
    givens[0].views = views;
    givens[1].kind = CallKind::Telephone;
    givens[1].remoteNumber = "+15550101";
    givens[1].recordingKey = "recording";
    givens[2].kind = CallKind::App;
    givens[2].views = views;

    std::set<std::string> seen{key(YXCallStateIdle, CallFacts{})};
    std::deque<std::pair<std::int64_t, CallFacts>> queue{{YXCallStateIdle, CallFacts{}}};
    while (!queue.empty()) {
        const auto [state, facts] = queue.front();
        queue.pop_front();
        for (const CallEvent event : allEvents()) {
            for (const CallFacts& given : givens) {
                const auto step = nextCall(state, event, facts, given);
                if (!step || !seen.insert(key(step->state, step->facts)).second) continue;
                ASSERT_EQ(brokenCallRule(step->state, step->facts), "")
                    << "event " << static_cast<int>(event) << " from " << key(state, facts)
                    << " to " << key(step->state, step->facts);
                queue.emplace_back(step->state, step->facts);
            }
        }
    }
    EXPECT_GT(seen.size(), 1000u) << "the walk reached every part of the table";
}

// Every event from every state and facts that keep the rules, with what a
// host or the far end may bring, gives a step that keeps them: the form the
// call asserts after each of its moves.
TEST(CallStateTableTest, EveryMoveFromAStepThatKeepsTheRulesKeepsThem) {
    std::vector<CallFacts> givens(2);
    givens[0].kind = CallKind::Telephone;
    givens[0].remoteNumber = "+15550101";
    givens[0].recordingKey = "recording";
    givens[1].kind = CallKind::App;
    givens[1].video = true;
    int moves = 0;
    for (int bits = 0; bits < (1 << 8); ++bits) {
        for (std::int64_t hold = 0; hold <= 3; ++hold) {
            CallFacts f;
            f.placedHere = bits & 1;
            f.kind = bits & 2 ? CallKind::Telephone : CallKind::App;
            f.gatewayHolds = bits & 4;
            f.keptHold = bits & 16;
            f.recording = bits & 32;
            if (f.recording) f.recordingKey = "recording";
            if (bits & 64) f.remoteNumber = "+15550100";
            f.muted = bits & 128;
            f.holdStatus = hold;
            for (int s = 0; s <= 8; ++s) {
                if (!brokenCallRule(s, f).empty()) continue;
                for (const CallEvent event : allEvents()) {
                    for (const CallFacts& given : givens) {
                        const auto step = nextCall(s, event, f, given);
                        if (!step) continue;
                        ++moves;
                        ASSERT_EQ(brokenCallRule(step->state, step->facts), "")
                            << "event " << static_cast<int>(event) << " from " << key(s, f);
                    }
                }
            }
        }
    }
    EXPECT_GT(moves, 10000);
}

// Each rule, broken alone (from a placed call that keeps them all), is named.
TEST(CallStateTableTest, EachBrokenRuleIsNamed) {
    struct Row {
        const char* rule;
        std::int64_t state;        // kept with the facts as they start
        std::int64_t brokenState;  // with the facts broken
        void (*breakIt)(CallFacts&);
    };
    const auto connected = YXCallStateConnected;
    const std::vector<Row> rows = {
        {"the state is a call state", connected, 9, [](CallFacts&) {}},
        {"the hold status is a hold status", connected, connected,
         [](CallFacts& f) { f.holdStatus = 4; }},
        {"a call ringing out was placed here", YXCallStateRinging, YXCallStateRinging,
         [](CallFacts& f) { f.placedHere = false; }},
        {"an incoming call was not placed here", connected, YXCallStateIncomingCall,
         [](CallFacts&) {}},
        {"only a telephone call is held by the gateway", YXCallStateOnHold, YXCallStateOnHold,
         [](CallFacts& f) { f.gatewayHolds = true; }},
        {"a recording has its key", connected, connected, [](CallFacts& f) { f.recording = true; }},
        {"an idle call keeps nothing of a live one", YXCallStateIdle, YXCallStateIdle,
         [](CallFacts& f) { f.remoteNumber = "+15550100"; }},
    };
    for (const Row& row : rows) {
        CallFacts f;
        f.placedHere = true;
        EXPECT_EQ(brokenCallRule(row.state, f), "") << row.rule;
        row.breakIt(f);
        EXPECT_EQ(brokenCallRule(row.brokenState, f), row.rule);
    }
}

}  // namespace
