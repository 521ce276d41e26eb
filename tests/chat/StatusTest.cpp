// Status objects: the text-post body, the content kept by kind, the group name,
// and that each publication sends its post exactly once into its own group.
#include <YXKeys.h>
#include <YXSettings.h>
#include <YXStatus.h>

#include <nlohmann/json.hpp>

#include "ChatTestFixture.h"
#include "chat/StatusFactory.h"
#include "chat/StatusServices.h"

namespace yx::test {
namespace {

class StatusTest : public ChatFixture {
  protected:
    void SetUp() override {
        ChatFixture::SetUp();
        YXSettings::setLoginId(kMe);
        status.chat = &services;
        // Creation answers are given by the test, in the order asked.
        status.createStatusGroup = [this](const std::string& name, auto done) {
            names.push_back(name);
            pending.push_back(std::move(done));
        };
    }
    std::shared_ptr<YXStatus> textPost(std::int64_t index, const std::string& text) {
        return yx::chat::StatusFactory::forIndex(status, index, text, "p1", "p2", {}, std::nullopt,
                                                 "", 0, "", false, std::nullopt, {});
    }
    // (group, text) of every group chat message sent.
    std::vector<std::pair<std::string, std::string>> posts() {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& r : takeSent()) {
            auto body = yx::getString(r, kQZChatMessage);
            if (!body) continue;
            auto j = nlohmann::json::parse(*body, nullptr, false);
            out.emplace_back(yx::getString(r, kQZGroupID).value_or("?"),
                             j.is_object() ? j.value("messageorfilepath", "?") : *body);
        }
        return out;
    }

    yx::StatusServices status;
    std::vector<std::string> names;
    std::vector<std::function<void(std::optional<std::string>)>> pending;
};

TEST(StatusBodyTest, TextBody) {
    const auto body =
        nlohmann::json::parse(yx::statusTextBody("hello \"you\"", "a", "b", std::nullopt, "12abc"));
    EXPECT_EQ(body, (nlohmann::json{{"messageorfilepath", "hello \"you\""},
                                    {"appparam1", "a"},
                                    {"appparam2", "b"},
                                    {"statustype", 12}}));
    const std::string withCaption = yx::statusTextBody("t", "", "", "cap", "none");
    EXPECT_NE(withCaption.find('\n'), std::string::npos) << "indented layout";
    const auto j = nlohmann::json::parse(withCaption);
    EXPECT_EQ(j["caption"], "cap");
    EXPECT_EQ(j["statustype"], 0);
}

TEST_F(StatusTest, ContentByKind) {
    struct Case {
        std::int64_t kind;
        bool withURL;
        bool fromCamera;
        std::string contentType;
        bool logged;
    };
    const Case cases[] = {
        {0, false, false, "", false},
        {1, false, true, "image/jpeg", false},
        {1, true, true, "image/jpeg", false},
        {2, false, true, "", false},  // a video from data keeps no content type
        {2, true, true, "video/mp4", false},
        {3, false, false, "", true},
        {-1, false, false, "", true},
    };
    std::int64_t index = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        LogCapture log;
        auto s = yx::chat::StatusFactory::forIndex(
            status, index++, "text", "p1", "p2", {1, 2, 3},
            c.withURL ? std::optional<std::string>("file:///v") : std::nullopt, "f", c.kind,
            c.kind == 2 ? "video/mp4" : "image/jpeg", false, "cap", {});
        EXPECT_EQ(s->statusMode(), 1);
        EXPECT_EQ(s->m_fromCamera(), c.fromCamera);
        EXPECT_EQ(s->m_contentType(), c.contentType);
        EXPECT_EQ(s->m_statusMessage(), c.kind == 0 ? "text" : "");
        EXPECT_EQ(log.contains("Invalid grade\n"), c.logged);
    }
    // A registered index returns its object unchanged.
    auto first = textPost(7, "one");
    auto again = textPost(7, "two");
    EXPECT_EQ(first, again);
    EXPECT_EQ(again->m_statusMessage(), "one");
}

TEST_F(StatusTest, TwoPublicationsSendTwoPostsEachIntoItsOwnGroup) {
    auto a = textPost(1, "first");
    auto b = textPost(2, "second");
    EXPECT_TRUE(a->createGroupStatus());
    ASSERT_EQ(names, (std::vector<std::string>{std::string("status_ios") + kMe}));
    pending[0]("S1");
    // The members' announcement of the first group does not resend anything.
    center.post("YXStatusNotification", nullptr, {{kQZGroupID, yx::Value("S1")}});
    EXPECT_TRUE(b->createGroupStatus());
    pending[1]("S2");
    center.post("YXStatusNotification", nullptr, {{kQZGroupID, yx::Value("S2")}});
    pump();
    EXPECT_EQ(posts(), (std::vector<std::pair<std::string, std::string>>{{"S1", "first"},
                                                                         {"S2", "second"}}));
    EXPECT_EQ(a->m_groupID(), "S1");
    EXPECT_EQ(b->m_groupID(), "S2");
}

TEST_F(StatusTest, FailedCreationSendsNothing) {
    auto a = textPost(1, "first");
    a->createGroupStatus();
    pending[0](std::nullopt);
    center.post("YXStatusNotification", nullptr, {{kQZGroupID, yx::Value("S1")}});
    pump();
    EXPECT_TRUE(posts().empty());
    EXPECT_EQ(a->m_groupID(), "");
}

TEST_F(StatusTest, APostWithoutItsTextSendsNothing) {
    LogCapture log;
    auto empty = yx::chat::StatusFactory::create(status);  // filled by the host, here left empty
    empty->createGroupStatus();
    ASSERT_EQ(pending.size(), 1u);
    pending[0]("S1");
    pump();
    EXPECT_TRUE(posts().empty());
    EXPECT_TRUE(log.contains("status post without its text: nothing sent"));
}

}  // namespace
}  // namespace yx::test
