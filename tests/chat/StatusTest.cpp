// Status objects: the text-post body, the content kept by kind, the group name,
// and that each publication sends its post exactly once into its own group.
#include <YXKeys.h>
#include <YXSettings.h>
#include <YXStatus.h>

#include <nlohmann/json.hpp>

#include "ChatTestFixture.h"
#include "chat/StatusFactory.h"
#include "chat/StatusServices.h"
#include "link/LoginLife.h"

namespace yx::test {
namespace {

class StatusTest : public ChatFixture {
  protected:
    void SetUp() override {
        ChatFixture::SetUp();
        YXSettings::setLoginId(kMe);
        status.chat = &services;
        // Creation answers are given by the test, in the order asked; a
        // group given is stored first, as the creation's answer stores it.
        status.createStatusGroup = [this](const std::string& name, auto done) {
            names.push_back(name);
            pending.push_back([this, done = std::move(done)](std::optional<std::string> group) {
                if (group)
                    yx::store::test::RawDb(dbPath()).exec(
                        "insert or ignore into contactGroups (groupID, name) values ('" + *group +
                        "', 'status_')");
                done(std::move(group));
            });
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

// A post whose group was not created (refused or unanswered) sends nothing,
// keeps nothing, and says so once; the host's next post with the same index
// is a new object with its own content, and goes out.
TEST_F(StatusTest, AFailedCreationRetiresThePostAndTellsItsDelegate) {
    struct Delegate : YXStatusDelegate {
        std::vector<std::shared_ptr<YXStatus>> failed;
        void statusPostFailed(const std::shared_ptr<YXStatus>& s) override { failed.push_back(s); }
    };
    auto delegate = std::make_shared<Delegate>();
    auto a = yx::chat::StatusFactory::forIndex(status, 1, "first", "p1", "p2", {}, std::nullopt, "",
                                               0, "", false, std::nullopt, delegate);
    EXPECT_TRUE(a->createGroupStatus());
    pending.at(0)(std::nullopt);
    center.post("YXStatusNotification", nullptr, {{kQZGroupID, yx::Value("S1")}});
    pump();
    EXPECT_TRUE(posts().empty());
    EXPECT_EQ(a->m_groupID(), "");
    ASSERT_EQ(delegate->failed.size(), 1u);
    EXPECT_EQ(delegate->failed[0], a);
    EXPECT_EQ(a->m_statusMessage(), "") << "a failed post keeps its content";
    EXPECT_FALSE(a->createGroupStatus()) << "a retired post asked for a group";

    auto b = textPost(1, "second");
    EXPECT_NE(b, a);
    EXPECT_EQ(b->m_statusMessage(), "second");
    EXPECT_TRUE(b->createGroupStatus());
    pending.at(1)("S2");
    pump();
    EXPECT_EQ(posts(), (std::vector<std::pair<std::string, std::string>>{{"S2", "second"}}));
    EXPECT_EQ(delegate->failed.size(), 1u);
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

// An index used again, within one account after its post went out or after
// another account's login: the host gets a new object holding its own
// content, whose post goes out once; the old object asks for nothing more.
// A post whose group is answered after its login ended sends nothing.
TEST_F(StatusTest, AnIndexUsedAgainMakesANewPostWhichGoesOutOnce) {
    auto life = std::make_shared<yx::LoginLife>();
    (void)life->loggedIn("a@x");
    services.life = life;

    auto sent = textPost(1, "A's first");
    EXPECT_TRUE(sent->createGroupStatus());
    pending.at(0)("S1");
    auto unsent = textPost(2, "A's unsent");
    auto late = textPost(3, "A's late");
    EXPECT_TRUE(late->createGroupStatus());
    ASSERT_EQ(pending.size(), 2u);

    auto again = textPost(1, "A's second");  // within the account
    EXPECT_NE(again, sent);
    EXPECT_EQ(again->m_statusMessage(), "A's second");
    EXPECT_FALSE(sent->createGroupStatus());
    EXPECT_EQ(pending.size(), 2u) << "a sent post asked for another group";
    EXPECT_EQ(sent->m_statusMessage(), "") << "a sent post keeps its content";
    EXPECT_TRUE(again->createGroupStatus());
    pending.at(2)("S1b");

    EXPECT_TRUE(life->loggedIn("b@x"));
    pending.at(1)("S3");  // A's group answered under B
    auto other = textPost(2, "B's");
    EXPECT_NE(other, unsent);
    EXPECT_EQ(other->m_statusMessage(), "B's");
    EXPECT_FALSE(unsent->createGroupStatus());
    EXPECT_FALSE(late->createGroupStatus());
    EXPECT_EQ(pending.size(), 3u) << "an ended login's post asked for a group";
    EXPECT_TRUE(other->createGroupStatus());
    ASSERT_EQ(pending.size(), 4u);
    pending.at(3)("S2");
    pump();
    EXPECT_EQ(posts(), (std::vector<std::pair<std::string, std::string>>{
                           {"S1", "A's first"}, {"S1b", "A's second"}, {"S2", "B's"}}));
}

// A post whose login ends while its group's creation waits for its answer
// never goes out: its delegate hears so once, even when the host kept no
// reference to it, and whatever the registry says of the creation later
// (its end, or a late group) changes nothing.
TEST_F(StatusTest, APostWhoseLoginEndsBeforeItsGroupIsAnsweredTellsItsDelegate) {
    struct Delegate : YXStatusDelegate {
        std::vector<std::shared_ptr<YXStatus>> failed;
        void statusPostFailed(const std::shared_ptr<YXStatus>& s) override { failed.push_back(s); }
    };
    for (const bool switched : {false, true}) {
        SCOPED_TRACE(switched ? "another account's login" : "logout");
        pending.clear();
        auto life = std::make_shared<yx::LoginLife>();
        (void)life->loggedIn("a@x");
        services.life = life;
        auto delegate = std::make_shared<Delegate>();
        auto post =
            yx::chat::StatusFactory::forIndex(status, 7, "waiting", "p1", "p2", {}, std::nullopt,
                                              "", 0, "", false, std::nullopt, delegate);
        const YXStatus* asked = post.get();
        EXPECT_TRUE(post->createGroupStatus());
        ASSERT_EQ(pending.size(), 1u);
        post.reset();  // the controller's map holds it

        if (switched)
            EXPECT_TRUE(life->loggedIn("b@x"));
        else
            life->end(yx::LifeEnd::Logout);
        pump();
        ASSERT_EQ(delegate->failed.size(), 1u);
        EXPECT_EQ(delegate->failed[0].get(), asked);

        pending.at(0)(std::nullopt);  // the registry ends the creation with the login
        pending.at(0)("S-late");
        pump();
        EXPECT_EQ(delegate->failed.size(), 1u);
        EXPECT_TRUE(posts().empty());
    }
}

// A post that has gone out keeps nothing: neither its photo's bytes nor a place
// in the controller's map, so a hundred photo posts leave nothing behind.
TEST_F(StatusTest, SentPhotoPostsAreLetGo) {
    LogCapture log;  // media sends are not installed here: each is logged
    std::vector<std::weak_ptr<YXStatus>> made;
    for (int i = 0; i < 100; ++i) {
        auto post = yx::chat::StatusFactory::forIndex(
            status, 500 + i, "", "", "", std::vector<std::uint8_t>(256 * 1024, 7), std::nullopt,
            "p.jpg", 1, "image/jpeg", true, std::nullopt, {});
        ASSERT_EQ(post->m_photoData().size(), 256u * 1024);
        EXPECT_TRUE(post->createGroupStatus());
        pending.back()("P" + std::to_string(i));
        EXPECT_TRUE(post->m_photoData().empty());
        EXPECT_EQ(controller.statusSessionForNumber(std::to_string(500 + i)), nullptr);
        made.push_back(post);
    }
    pump();
    for (const auto& w : made) EXPECT_TRUE(w.expired());
}

}  // namespace
}  // namespace yx::test
