// Frames the service sends, as the SDK's receivers get them: the link cuts them
// from real TLS, the inbound dispatch routes them.

#include "dispatch/MockLinkDelegates.h"
#include "dispatch/YXInboundDispatch.h"
#include "e2e/LinkFixture.h"
#include "support/LoopbackEnvelope.h"

#include <YXKeys.h>

#include <mutex>
#include <string>
#include <vector>

namespace yx::test {
namespace {

using ::testing::_;
using ::testing::Invoke;
using ::testing::NiceMock;

// Two layers: the envelope is serialized first, then wrapped in a wire frame whose header carries
// `kind`. The kind comes from the caller and not from the envelope, so a test can pair them
// freely, such as an empty `msg` under `kKindChatDelivery`.
std::string serializeAsFrame(std::int32_t kind, const quelnet::msg& envelope) {
    return encodeWireFrame(kind, serializeEnvelope(envelope));
}

// One delegate call as the recorder saw it. A number stays apart from real values at -1 when the
// response has no such key; an empty envelope is expected to give a transaction id of 0 instead.
struct Delivery {
    std::string receiver;
    std::int64_t kind = -1;
    std::int64_t transactionId = -1;
    std::int64_t returnCode = -1;
    std::string thread;
};

class DispatchE2ETest : public LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        startService(ca_);
        // The dispatch, both delegates and their recorders are in place before `start()`, so a
        // frame cannot arrive while there is nobody to receive it.
        yx::dispatch::installInboundDispatch(*network_);
        network_->setSystemDelegate(system_);
        network_->setChatDelegate(chat_);
        ON_CALL(*system_, onLoginResponse(_))
            .WillByDefault(Invoke(recorder("system.onLoginResponse")));
        ON_CALL(*chat_, onChatResponse(_)).WillByDefault(Invoke(recorder("chat.onChatResponse")));
        ON_CALL(*chat_, onGroupChatResponse(_))
            .WillByDefault(Invoke(recorder("chat.onGroupChatResponse")));
        network_->start();
        ASSERT_TRUE(delegate_->waitFor(YXConnectionStatusConnected));
        // The tests push from the service's side, so the client's own connected status is not
        // enough: the service must have counted the connection too.
        ASSERT_TRUE(service_->waitForConnections(1));
    }

    // The callback holds the log by a shared pointer of its own and does not touch the fixture.
    // The thread name is read inside the callback, so it names the thread that calls the delegate.
    std::function<void(const YXResponse&)> recorder(std::string name) {
        return [log = deliveries_, name](const YXResponse& r) {
            log->add({name, getInt64(r, kQZMessageType).value_or(-1),
                      getInt64(r, kQZTransactionId).value_or(-1),
                      getInt64(r, kQZReturnCode).value_or(-1), currentThreadName()});
        };
    }

    // The result of the wait is ignored: after a timeout the caller gets the shorter list, and its
    // size check reports that.
    std::vector<Delivery> waitForDeliveries(std::size_t n) {
        waitUntil([&] { return deliveries_->size() >= n; });
        return deliveries_->items();
    }

    // A nice mock takes calls without a recorder silently, so a response routed to another method
    // shows up as a missing delivery.
    std::shared_ptr<NiceMock<MockSystemDelegate>> system_ =
        std::make_shared<NiceMock<MockSystemDelegate>>();
    std::shared_ptr<NiceMock<MockNetworkChatDelegate>> chat_ =
        std::make_shared<NiceMock<MockNetworkChatDelegate>>();
    std::shared_ptr<SharedLog<Delivery>> deliveries_ = std::make_shared<SharedLog<Delivery>>();
};

TEST_F(DispatchE2ETest, LoginAnsweredByTheServiceReachesTheSystemDelegate) {
    service_->setResponder(loginAndChatResponder());
    YXRequest login;
    login[kQZMessageType] = std::int32_t{7};
    login[kQZLoginId] = std::string("15550001");
    login[kQZTransactionId] = std::int32_t{21};
    login[kQZPasswordHash] = std::string("hash");
    network_->sendAsyncRequest(login);

    const auto got = waitForDeliveries(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].receiver, "system.onLoginResponse");
    EXPECT_EQ(got[0].kind, 8);  // stamped by its decoder: the wire does not name it
    EXPECT_EQ(got[0].transactionId, 21);
    EXPECT_EQ(got[0].returnCode, 1);
    EXPECT_EQ(got[0].thread, "NetworkThread");
}

TEST_F(DispatchE2ETest, PushedFramesReachTheRightReceiverInStreamOrderOnTheStreamThread) {
    // A burst in one write, a frame in one-byte pieces, an unhandled kind in
    // between (dropped), a group typing notice and a frame that is not an
    // envelope at all (still routed by its header's kind, with empty values).
    service_->sendRaw(
        serializeAsFrame(kKindChat, incomingChat("15559999", "15550001", "M-in", "hi", 31)) +
        serializeAsFrame(kKindChatResponse, chatResponse(32, "M-out", "15559999")) +
        encodeWireFrame(1, "") +  // a client-only kind: unhandled
        serializeAsFrame(kKindChatDelivery, quelnet::msg()));
    service_->sendInPieces(kKindLoginResponse, serializeEnvelope(loginResponse(33)), 1);
    quelnet::msg typing;
    typing.set_uversion(1);
    typing.mutable_stistypingreq()->set_sgroupid("G-1");
    service_->send(307, serializeEnvelope(typing));
    service_->send(kKindChatRead, "\xff\xff");

    // Seven frames went out: four in the burst, then one each from the three later sends. The
    // client-only kind is dropped, which leaves six.
    const auto got = waitForDeliveries(6);
    struct Expected {
        const char* receiver;
        std::int64_t kind;
        std::int64_t transactionId;
    };
    const Expected expected[] = {
        {"chat.onChatResponse", 9, 31},       {"chat.onChatResponse", 10, 32},
        {"chat.onChatResponse", 11, 0},       {"system.onLoginResponse", 8, 33},  // kind stamped
        {"chat.onGroupChatResponse", 307, 0}, {"chat.onChatResponse", 13, 0},
    };
    // This must stop the test, because the loop indexes `expected` by the number of deliveries
    // received.
    ASSERT_EQ(got.size(), std::size(expected));
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].receiver, expected[i].receiver);
        EXPECT_EQ(got[i].kind, expected[i].kind);
        EXPECT_EQ(got[i].transactionId, expected[i].transactionId);
        EXPECT_EQ(got[i].thread, "NetworkThread");
    }
}

}  // namespace
}  // namespace yx::test
