// The channel stub.

#include <ChannelManager.h>

#include <YXKeys.h>

#include "dispatch/AnswerDoor.h"
#include "link/YXIDGenerator.h"
#include "proto/WireValues.h"

namespace {
// Message types of the requests sent here and of the answers listened for. Each answer constant is
// one above its request, as 141 and 142.
constexpr std::int32_t kCreateChannel = 115;
constexpr std::int32_t kChannelInfo = 141;
constexpr std::int32_t kChannelInfoAnswer = 142;
constexpr std::int32_t kChannelsByType = 171;
constexpr std::int32_t kChannelsByTypeAnswer = 172;
}  // namespace

// A null center or main loop selects the process-wide one. An empty send is accepted too: requests
// are then registered but go nowhere.
ChannelManager::ChannelManager(YXIDGenerator& registry, std::function<void(const YXRequest&)> send,
                               yx::platform::NotificationCenter* center,
                               yx::platform::RunLoop* mainLoop)
    : registry_(registry),
      send_(std::move(send)),
      center_(center ? *center : yx::platform::NotificationCenter::defaultCenter()),
      mainLoop_(mainLoop ? *mainLoop : yx::platform::RunLoop::main()) {}

// Takes the request by value so that the id can be added to it. The id is set before the copy for
// the registry is made, so both copies carry it, and registration precedes sending because an
// answer could otherwise arrive before its request is known and be dropped.
void ChannelManager::sendRegistered(YXRequest request) {
    const auto id = registry_.generateTransactID();
    request[kQZTransactionId] = id;
    registry_.updateTransactID_withRequest(id, std::make_shared<YXRequest>(request));
    if (send_) send_(request);
}

void ChannelManager::createUserChannel_description_type_location_url(std::string_view name,
                                                                     std::string_view description,
                                                                     std::int32_t type,
                                                                     std::string_view location,
                                                                     std::string_view url) {
    // Every field is sent, an empty text as an empty string. The views are copied, as the
    // registered request outlives this call.
    sendRegistered({{kQZMessageType, kCreateChannel},
                    {kQZChannelName, std::string(name)},
                    {kQZChannelDescription, std::string(description)},
                    {kQZChannelType, type},
                    {kQZPictureUrl, std::string(url)},
                    {kQZLocation, std::string(location)}});
}

// Nothing is returned here: a successful answer reaches the host later as
// kChannelInfoNotification.
void ChannelManager::getChannelInfo(std::string_view channelID) {
    sendRegistered({{kQZMessageType, kChannelInfo}, {kQZChannelID, std::string(channelID)}});
}

// Answered by kChannelListNotification, through the same path.
void ChannelManager::getChannelInfoByType(std::int32_t type) {
    sendRegistered({{kQZMessageType, kChannelsByType}, {kQZChannelType, type}});
}

void ChannelManager::onChannelResponse(const YXResponse& answer) {
    // Only an answer the dispatch met with a request of ours.
    if (!yx::dispatch::answeredRequest(answer)) return;
    // An answer without a return code fails this test like one with an error code, and the host is
    // told nothing in either case.
    if (yx::getInt64(answer, kQZReturnCode) == yx::retcodes::k200Ok) {
        const auto kind = yx::getInt32(answer, kQZMessageType).value_or(0);
        // Type 172 gives the list notification and 142 the info one. Any other type, such as the
        // answer to a channel's creation, gives null and posts nothing.
        const char* name = kind == kChannelsByTypeAnswer ? kChannelListNotification
                           : kind == kChannelInfoAnswer  ? kChannelInfoNotification
                                                         : nullptr;
        if (name) {
            // The closure keeps plain pointers to the center and to this manager, so both must
            // still exist when the main loop runs it.
            auto* center = &center_;
            // The host hears the answer, not the request it met.
            mainLoop_.post(
                [center, name, self = this, info = yx::dispatch::withoutRequest(answer)] {
                    center->post(name, self, info);
                });
        }
    }
}
