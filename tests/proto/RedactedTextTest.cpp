// Redacted debug text of nested and repeated credentials.

#include "proto/Wire.h"

#include "quelnet_client_message.pb.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RedactedText, HidesCredentialsAtAnyDepthAndKeepsTheRest) {
    quelnet::msg envelope;
    envelope.set_uversion(1);
    auto* answer = envelope.mutable_stgetstunturnres();
    answer->set_ulltransid(5);
    for (const char* password : {"turn-pw-one", "turn-pw-two"}) {
        auto* entry = answer->add_ststunturninfo();
        entry->set_sturnurl("turn:relay.example.test");
        entry->set_sturnusername("relay-user");
        entry->set_sturnpassword(password);
    }
    envelope.mutable_stsignupres()->set_ssippassword("sip-pw");

    const std::string text = yx::wire::redactedDebugString(envelope);
    for (const char* secret : {"turn-pw-one", "turn-pw-two", "sip-pw"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
    EXPECT_NE(text.find("relay-user"), std::string::npos);
    EXPECT_NE(text.find("turn:relay.example.test"), std::string::npos);
    EXPECT_NE(text.find("sTurnPassword: \"<redacted>\""), std::string::npos) << text;
    EXPECT_NE(text.find("ullTransId: 5"), std::string::npos);

    // The message itself is left as it was.
    EXPECT_EQ(envelope.stgetstunturnres().ststunturninfo(1).sturnpassword(), "turn-pw-two");
}

TEST(RedactedText, MessagesWithoutCredentialsPrintAsUsual) {
    quelnet::msg envelope;
    envelope.mutable_stchatres()->set_ulltransid(8);
    envelope.mutable_stchatres()->set_smobnu("+15550100");
    EXPECT_EQ(yx::wire::redactedDebugString(envelope), envelope.DebugString());
}

}  // namespace
