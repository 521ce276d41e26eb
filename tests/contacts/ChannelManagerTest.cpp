// The channel stub: its senders register and hand over; nothing else acts.

#include <ChannelManager.h>

#include <YXKeys.h>

#include <gtest/gtest.h>

#include "link/YXIDGenerator.h"
#include "link/RequestEncoders.h"
#include "dispatch/AnswerDoor.h"
#include "support/AnswerDoorPeer.h"
#include "support/RegistryPeer.h"

namespace {

TEST(ChannelManagerTest, SendersRegisterAndTheLinkHasNoEncodingForThem) {
    auto time = std::make_shared<yx::platform::ManualTimeSource>();
    yx::platform::RunLoop loop{"test-main", time};
    yx::platform::NotificationCenter center;
    YXIDGenerator registry{loop};
    std::vector<YXRequest> sent;
    ChannelManager m(
        registry, [&](const YXRequest& r) { sent.push_back(r); }, &center, &loop);

    m.createUserChannel_description_type_location_url("n", "d", 4, "here", "http://x");
    m.getChannelInfo("C1");
    m.getChannelInfoByType(2);
    m.subscribeToChannel("C1");
    m.searchChannel_searchString_channelType_popularity_numberOfLikes_averageRating("C1", "q", 1, 2,
                                                                                    3, 4.5f);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].at(kQZChannelType), yx::Value(4));
    EXPECT_EQ(sent[0].at(kQZPictureUrl), yx::Value("http://x"));
    EXPECT_EQ(sent[1].at(kQZChannelID), yx::Value("C1"));
    for (const auto& r : sent) {
        const auto id = *yx::getUInt64(r, kQZTransactionId);
        EXPECT_TRUE(YXIDGeneratorTestPeer::lookup(registry, id));
        EXPECT_EQ(yx::encoder::encoderOf(*yx::getInt32(r, kQZMessageType)), nullptr);
    }

    // An answer, were one delivered, meets its request at the answer door,
    // becomes its notification (without the request) and ends the request; an
    // answer of the other channel kind under its id meets nothing. The wire has
    // no message for these kinds, so no frame can bring one: the records meet
    // the door as the dispatch would have them.
    std::vector<yx::platform::Notification> notes;
    auto token =
        center.addObserver(kChannelInfoNotification, [&](const auto& n) { notes.push_back(n); });
    const auto id = *yx::getUInt64(sent[1], kQZTransactionId);
    m.onChannelResponse(AnswerDoorTestPeer::met(
        registry, {{kQZMessageType, 172}, {kQZTransactionId, id}, {kQZReturnCode, 1}}));
    EXPECT_TRUE(YXIDGeneratorTestPeer::lookup(registry, id));
    m.onChannelResponse(AnswerDoorTestPeer::met(
        registry, {{kQZMessageType, 142}, {kQZTransactionId, id}, {kQZReturnCode, 1}}));
    for (int i = 0; i < 10 && loop.runOnce(); ++i) {
    }
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].name, kChannelInfoNotification);
    EXPECT_EQ(yx::dispatch::answeredRequest(notes[0].userInfo), nullptr);
    EXPECT_FALSE(YXIDGeneratorTestPeer::lookup(registry, id));
    center.removeObserver(token);
}

}  // namespace
