#pragma once
// What the store's status-post operations ask of the service side: the contact
// store installs itself (YXDataStore::setStatusRemote). With none installed the
// store still does its local part and the service is not asked.
//
// NB: the store never calls it while holding its mutex.

#include <string_view>

namespace yx::store {

class StatusRemote {
  public:
    virtual ~StatusRemote() = default;
    // Deletes one of the user's own posts at the service and then its status group.
    virtual void sendDeleteStatusGroupRequestToServerWith_messageID(std::string_view groupID,
                                                                    std::string_view messageID) = 0;
    // Asks the service to delete every stored own status post.
    virtual void deleteAllChatforStatus(bool forRemote) = 0;
    // Deletes every stored status group at the service.
    virtual void deleteAllStatusGroupfromRemote() = 0;
};

}  // namespace yx::store
