// Hosts observe notifications by these texts (through the constants or the
// literal text), and parts of the SDK still post the literal text.

#include "YXNotifications.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

TEST(PublicNames, NotificationNamesAreTheTextsPosted) {
    const struct {
        std::string_view constant;
        std::string_view posted;
    } cases[] = {
        {kYXReachabilityChangedNotification, "kYXNetworkReachabilityChangedNotification"},
        {kYXChatNotification, "ChatNotification"},
        {kYXChatReloadNotification, "ChatReloadNotification"},
        {kYXChatEditNotification, "ChatEditNotification"},
        {kYXMuteNotification, "MuteNotification"},
        {kYXMuteAcknowledgementNotification, "MuteAcknowledgementNotification"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.constant, c.posted);
}

}  // namespace
