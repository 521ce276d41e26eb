#pragma once
// ChannelManager: the entry point for broadcast channels. Inert: the service
// defines no channel messages, so the three senders only build and register
// their requests (the link has no encoding for them and sends nothing), and
// every other operation does nothing. Kept so that hosts written against the
// full interface build and run.
//
// One per process: sharedInstance() makes it on first use over the SDK's shared
// link and registry, once YXClient::sharedInstance() has built them.
//
// Threads: any thread may call any operation.

#include <YXExport.h>
#include <yx/NotificationCenter.h>
#include <yx/RunLoop.h>
#include <yx/Value.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class YXIDGenerator;

struct YX_EXPORT ChannelInfo {
    std::string channelID;
    std::string name;
    std::string owner;
    std::string channelDescription;
    std::string picture;
    std::int32_t type = 0;
    std::vector<std::string> admins;
    std::int32_t subscriptionCount = 0;
    std::string location;
    float overallRating = 0.0f;
    std::int32_t numberOfLikes = 0;
};

struct YX_EXPORT ChannelInfoByType {
    std::string channelID;
    std::int32_t type = 0;
    bool isLive = false;
};

inline constexpr char kChannelListNotification[] = "ChannelListNotification";
inline constexpr char kChannelInfoNotification[] = "ChannelInfoNotification";

class YX_EXPORT ChannelManager {
  public:
    // The process's one manager, made on the first call after the SDK is built;
    // null before. Defined by the composition root.
    static std::shared_ptr<ChannelManager> sharedInstance();

    // `send` hands a request to the link; `center` and `mainLoop` carry the
    // answer notifications (null: the defaults).
    ChannelManager(YXIDGenerator& registry, std::function<void(const YXRequest&)> send,
                   yx::platform::NotificationCenter* center = nullptr,
                   yx::platform::RunLoop* mainLoop = nullptr);

    // Build, register and hand over (kinds 115, 141, 171).
    void createUserChannel_description_type_location_url(std::string_view name,
                                                         std::string_view description,
                                                         std::int32_t type,
                                                         std::string_view location,
                                                         std::string_view url);
    void getChannelInfo(std::string_view channelID);
    void getChannelInfoByType(std::int32_t type);

    // Do nothing.
    void createBroadcastChannel_description_type_location_url(std::string_view, std::string_view,
                                                              std::int32_t, std::string_view,
                                                              std::string_view) {}
    void updateChannelInfo_description_type_location_url(std::string_view, std::string_view,
                                                         std::int32_t, std::string_view,
                                                         std::string_view) {}
    void shareChannelInfoToFriends(std::string_view) {}
    void subscribeToChannel(std::string_view) {}
    void unsubscribeToChannel(std::string_view) {}
    void likeChannel(std::string_view) {}
    void giveRatingToChannel_rating(std::string_view, std::int32_t) {}
    void getRatingDetailsOfChannel(std::string_view) {}
    void getRatingCommentsOfChannel_rating_pageSize_offset(std::string_view, std::int32_t,
                                                           std::int32_t, std::int32_t) {}
    void reportChannelAsSpam_message(std::string_view, std::string_view) {}
    void reportChannelAsIllegal_message(std::string_view, std::string_view) {}
    void searchChannel_searchString_channelType_popularity_numberOfLikes_averageRating(
        std::string_view, std::string_view, std::int32_t, std::int32_t, std::int32_t, float) {}
    void onStreamResponse(const YXResponse&) {}

    // Answers 142 and 172 with return code 1 become "ChannelInfoNotification"
    // and "ChannelListNotification" on the main loop; the request is removed
    // whatever the code. Nothing calls it today.
    void onChannelResponse(const YXResponse& answer);

  private:
    YX_HIDDEN void sendRegistered(YXRequest request);

    YXIDGenerator& registry_;
    std::function<void(const YXRequest&)> send_;
    yx::platform::NotificationCenter& center_;
    yx::platform::RunLoop& mainLoop_;
};
