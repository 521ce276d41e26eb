/*
 * Feeds serialized envelopes to the inbound dispatch and checks its answers to the media on/off
 * kinds 349 to 352. The tests fill a submessage, call dispatch, and then read what the fixture
 * gathered in sent_, posted_ and log_. Kind 349 defers its notification, so runMain has to come
 * between the dispatch and a look at the result, while kind 351 posts before returning. The kind
 * number passed beside the bytes selects the handling.
 */
#include "dispatch/YXInboundDispatch.h"
#include "support/Capture.h"
#include "support/NotificationIndex.h"

#include <YXKeys.h>
#include <yx/Log.h>
#include <yx/NotificationCenter.h>
#include <yx/Platform.h>
#include <yx/RunLoop.h>

#include "quelnet_client_message.pb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

using yx::platform::Notification;
using yx::platform::NotificationCenter;
using yx::platform::RunLoop;

namespace {

// The dispatch answering the media on/off exchange: what it sends through the
// link, what it posts (and on which turn of the main loop), what it logs.
class MediaOnOffTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(RunLoop::configureMain(std::make_shared<yx::platform::ManualTimeSource>()));
        observer_ = yx::platform::ScopedObserver(
            center_,
            center_.addObserver("", [this](const Notification& n) { posted_.push_back(n); }));
    }

    // Serializes partially, so an envelope with unset required fields still reaches the dispatch.
    // The buffer dies on return, yet kind 349 posts later from runMain, so work put on the main
    // queue has to own its text.
    void dispatch(int kind, const quelnet::msg& envelope) {
        const std::string bytes = envelope.SerializePartialAsString();
        yx::dispatch::Receivers r;
        r.send = [this](const YXRequest& q) { sent_.push_back(q); };
        r.link = &linkIdentity_;
        r.notificationCenter = &center_;
        yx::dispatch::handleAsyncResponse_ofMessageType(
            r, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, kind);
    }

    // Stops once runOnce returns false; the cap of four turns keeps work that requeues itself from
    // hanging a test.
    void runMain() {
        for (int i = 0; i < 4 && RunLoop::main().runOnce(); ++i) {
        }
    }

    bool logged(const std::string& line) const { return log_.hasLine(line); }

    // A template because request and acknowledgement are distinct types with the same setters. The
    // transaction id is 2^32 + 5, so a path that cut it to 32 bits would yield 5 and fail the
    // comparison.
    template <typename M>
    static void fill(M* m, bool option, quelnet::mediaType media,
                     std::string sender = "+15550142") {
        m->mutable_sthdrs()->set_smobnu(std::move(sender));
        m->mutable_sthdrs()->set_ulltransid(0x1'0000'0005ull);
        m->set_sdstmobnu("+15550100");
        m->set_scallid("CALL-7");
        m->set_boption(option);
        m->set_emediatype(media);
    }

    // Used by its address only, which the notifications must carry as their object.
    const int linkIdentity_ = 0;
    NotificationCenter center_;
    yx::platform::ScopedObserver observer_;
    std::vector<Notification> posted_;
    std::vector<YXRequest> sent_;
    yx::test::LogCapture log_;
    yx::test::ConsoleCapture console_;  // kept off the test output
};

// The reply 350 echoes the transaction id. The request 351 is addressed to the sender and carries
// the option as true, whereas the posted record holds it as 1.
TEST_F(MediaOnOffTest, PeerSwitchingAMediumIsRepliedAcknowledgedAndPostedFromTheMainQueue) {
    quelnet::msg envelope;
    fill(envelope.mutable_stdirectavcallmediaonoffreq(), true, quelnet::E_MEDIA_TYPE_VIDEO);
    dispatch(349, envelope);

    ASSERT_EQ(sent_.size(), 2u) << "the reply, then the acknowledgement request";
    EXPECT_EQ(sent_[0], (YXRequest{{kQZMessageType, 350},
                                   {kQZTransactionId, std::int64_t{0x1'0000'0005}},
                                   {kQZCallID, "CALL-7"},
                                   {kQZReturnCode, 1}}));
    EXPECT_EQ(sent_[1], (YXRequest{{kQZMessageType, 351},
                                   {kQZRemoteNumber, "+15550142"},
                                   {kQZMediaType, 2},
                                   {kQZCallID, "CALL-7"},
                                   {kQZBoolType, true}}))
        << "no transaction id: the encoder sends 0";
    EXPECT_TRUE(posted_.empty()) << "posted from the main queue, not from the dispatch";

    runMain();
    ASSERT_EQ(posted_.size(), 1u);
    EXPECT_EQ(posted_[0].name, "MuteNotification");
    EXPECT_EQ(posted_[0].object, &linkIdentity_);
    const auto& info = posted_[0].userInfo;
    EXPECT_EQ(info, (yx::Dictionary{{kQZDestNumber, "+15550142"},
                                    {kQZIsRemoteNumber, true},
                                    {kQZMuteCallId, "CALL-7"},
                                    {kQZMute, 1},
                                    {kQZMediaType, 2}}));
    EXPECT_EQ(yx::find(info, kQZMute)->kind(), yx::Value::Kind::Int) << "an integer, not a bool";
    EXPECT_TRUE(logged("::VUDEVE:: Mute Bool option 1"));
}

// Uses false and voice where the 349 test uses true and video, so the record must hold 0 and 1
// here; fixed values could not pass both tests.
TEST_F(MediaOnOffTest, AcknowledgementOfOurChangeIsRepliedAndPostedAtOnce) {
    quelnet::msg envelope;
    fill(envelope.mutable_stdirectavcallmediaonoffackreq(), false, quelnet::E_MEDIA_TYPE_VOICE);
    dispatch(351, envelope);

    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0], (YXRequest{{kQZMessageType, 352},
                                   {kQZTransactionId, std::int64_t{0x1'0000'0005}},
                                   {kQZCallID, "CALL-7"},
                                   {kQZReturnCode, 1}}));
    ASSERT_EQ(posted_.size(), 1u) << "posted before the dispatch returns";
    EXPECT_EQ(posted_[0].name, "MuteAcknowledgementNotification");
    EXPECT_EQ(posted_[0].object, &linkIdentity_);
    EXPECT_EQ(yx::getInt32(posted_[0].userInfo, kQZMute), 0);
    EXPECT_EQ(yx::getInt32(posted_[0].userInfo, kQZMediaType), 1);
}

// Both notices against the notification index, each message handed over on a
// thread of its own as the link's stream thread does.
TEST_F(MediaOnOffTest, BothNoticesArriveAsIndexed) {
    namespace ni = yx::test::notifications;
    // One copy per thread: it turns true only in the threads made by fromStream, so the test's own
    // thread still reads false when runMain delivers the first notice. Static storage also lets
    // the captureless lambda below read it.
    static thread_local bool onStream = false;
    std::set<std::string> driven;
    ni::Recorder recorder(center_, {"MuteNotification", "MuteAcknowledgementNotification"},
                          {{&RunLoop::main(), ni::On::Main}},
                          {{[] { return onStream; }, ni::On::Stream}});
    // The join ends the thread before the test goes on, so the fixture's unlocked vectors are not
    // touched by two threads at once.
    auto fromStream = [&](int kind, const quelnet::msg& envelope) {
        std::thread([&] {
            onStream = true;
            dispatch(kind, envelope);
        }).join();
    };
    quelnet::msg request;
    fill(request.mutable_stdirectavcallmediaonoffreq(), true, quelnet::E_MEDIA_TYPE_VIDEO);
    fromStream(349, request);
    runMain();
    ni::expectOneAsIndexed(recorder, "MuteNotification", "", driven, &linkIdentity_);
    quelnet::msg ack;
    fill(ack.mutable_stdirectavcallmediaonoffackreq(), false, quelnet::E_MEDIA_TYPE_VOICE);
    fromStream(351, ack);
    ni::expectOneAsIndexed(recorder, "MuteAcknowledgementNotification", "", driven, &linkIdentity_);
    ni::expectAllDriven("dispatch", driven);
}

// One envelope serves both kinds, though it fills only the body of 350. The runMain call gives a
// deferred post its chance to appear; without it an empty posted_ would prove less.
TEST_F(MediaOnOffTest, ReplyToOurRequestIsOnlyLoggedAndTheirReplyIsUnhandled) {
    quelnet::msg envelope;
    envelope.mutable_stdirectavcallmediaonoffres()->set_ulltransid(3);
    dispatch(350, envelope);
    dispatch(352, envelope);
    runMain();

    EXPECT_TRUE(sent_.empty());
    EXPECT_TRUE(posted_.empty());
    EXPECT_TRUE(logged("::VUDEVE:: Received MUTE Response ::VUDEVE::"));
    EXPECT_TRUE(logged("Error: unhandled response 352"));
    EXPECT_FALSE(logged("Error: unhandled response 350"));
}

// 0xC3 opens a two-byte sequence but '(' is no continuation byte, so the sender fails and takes
// the rest of the record with it. The reply does not depend on that record and still carries its
// call id.
TEST_F(MediaOnOffTest, RecordsEndAtTheFirstTextThatIsNotUtf8) {
    quelnet::msg envelope;
    fill(envelope.mutable_stdirectavcallmediaonoffackreq(), true, quelnet::E_MEDIA_TYPE_VIDEO,
         "+1555\xC3(bad");
    envelope.mutable_stdirectavcallmediaonoffackreq()->set_scallid("CALL-\xF0\x9F\x93\x9E");
    dispatch(351, envelope);

    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(yx::getString(sent_[0], kQZCallID), "CALL-\xF0\x9F\x93\x9E") << "valid 4-byte text";
    ASSERT_EQ(posted_.size(), 1u);
    EXPECT_TRUE(posted_[0].userInfo.empty()) << "the sender came first and was not UTF-8";
}

}  // namespace
