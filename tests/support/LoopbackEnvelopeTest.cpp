/*
 * Exercises the login and chat responder and the envelope helpers without any socket. Requests are
 * built in memory, turned into frames and passed straight to the responder, whose replies are
 * parsed back and compared. The login builder also feeds the check that a frame's description
 * keeps the password hash out.
 */
#include "support/LoopbackEnvelope.h"

#include <gtest/gtest.h>

namespace yx::test {
namespace {

ReceivedFrame received(std::int32_t kind, const quelnet::msg& envelope) {
    ReceivedFrame f;
    // Only the WireFrame base is assigned, so connection keeps its default of 0.
    static_cast<WireFrame&>(f) = envelopeFrame(kind, envelope);
    return f;
}

quelnet::msg loginRequest(std::uint64_t transactionId, const std::string& passHash) {
    quelnet::msg envelope;
    envelope.set_uversion(1);
    auto* req = envelope.mutable_stloginreq();
    req->mutable_sthdrs()->set_smobnu("15550001");
    req->mutable_sthdrs()->set_sclientid("Demo-iOS");
    req->mutable_sthdrs()->set_ulltransid(transactionId);
    req->set_spasshash(passHash);
    return envelope;
}

TEST(LoopbackEnvelopeTest, ResponderAnswersLoginAndChatEchoingTheTransactionId) {
    const auto respond = loginAndChatResponder();
    // A negative 32-bit id widened with its sign must come back unchanged.
    const std::uint64_t widened = static_cast<std::uint64_t>(std::int64_t{-5});
    // The widened id is 18446744073709551611. Cut to 32 bits on the way it would come back as
    // 4294967291 and fail the comparison.
    for (std::uint64_t id : {std::uint64_t{0}, std::uint64_t{42}, widened}) {
        SCOPED_TRACE(id);
        auto replies = respond(received(kKindLogin, loginRequest(id, "secret")));
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].kind, kKindLoginResponse);
        auto env = parseEnvelope(replies[0]);
        ASSERT_TRUE(env && env->has_stloginres());
        EXPECT_EQ(env->stloginres().ulltransid(), id);
        EXPECT_EQ(env->stloginres().ret(), quelnet::E_200_OK);
    }

    auto chat = respond(received(kKindChat, incomingChat("1555", "1666", "MSG-1", "hi", 77)));
    ASSERT_EQ(chat.size(), 1u);
    EXPECT_EQ(chat[0].kind, kKindChatResponse);
    auto env = parseEnvelope(chat[0]);
    ASSERT_TRUE(env && env->has_stchatres());
    EXPECT_EQ(env->stchatres().ulltransid(), 77u);
    EXPECT_EQ(env->stchatres().uchatid(), "MSG-1");
    EXPECT_EQ(env->stchatres().ret(), quelnet::E_200_OK);
}

TEST(LoopbackEnvelopeTest, ResponderIgnoresOtherKindsAndGarbage) {
    const auto respond = loginAndChatResponder();
    EXPECT_TRUE(respond(received(kKindChatDelivery, quelnet::msg())).empty());
    ReceivedFrame junk;
    // The kind is one the responder does answer, so an empty reply can only be owed to the
    // payload.
    junk.kind = kKindLogin;
    junk.payload = "\xff\xff\xff";  // not wire data
    EXPECT_FALSE(parseEnvelope(junk));
    EXPECT_TRUE(respond(junk).empty());
}

TEST(LoopbackEnvelopeTest, DescriptionNeverShowsSecrets) {
    const std::string text = describeFrame(envelopeFrame(kKindLogin, loginRequest(3, "hash-XYZ")));
    // The two positive checks matter: an empty description would pass the last one on its own.
    EXPECT_NE(text.find("kind 7"), std::string::npos) << text;
    EXPECT_NE(text.find("15550001"), std::string::npos) << text;
    EXPECT_EQ(text.find("hash-XYZ"), std::string::npos) << text;
}

}  // namespace
}  // namespace yx::test
