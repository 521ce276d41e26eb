// The status-post commands of yx_chat_client: publishing, the status lists, a
// poster's posts, views and viewers, deleting an own post everywhere, and the
// audience (the contacts and their status-privacy marks). The SDK's
// "YXStatusNotification" and "StatusDeleteNotification" reach the output as
// notification lines like every other.

#include "Driver.h"

#include <YXChat.h>
#include <YXContactStore.h>
#include <YXDataStore.h>
#include <YXGroup.h>
#include <YXHistory.h>
#include <YXHistoryIndex.h>
#include <YXNumber.h>
#include <YXSettings.h>
#include <YXStatus.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace chat_client {

namespace {

json entryJson(const YXHistoryIndex& e) {
    json out{{"recordCount", e.recordCount()},
             {"statusCount", e.statusCount()},
             {"muteStatusCount", e.muteStatusCount()},
             {"viewStatusCount", e.viewStatusCount()}};
    if (const auto& h = e.details()) {
        out["group"] = optionalJson(h->remoteNumber());
        out["member"] = optionalJson(h->memberNumber());
        out["id"] = optionalJson(h->messageID());
        out["status"] = h->status();
        out["data"] = optionalJson(h->data());
    }
    return out;
}

json listJson(const std::vector<std::shared_ptr<YXHistoryIndex>>& list) {
    json out = json::array();
    for (const auto& e : list)
        if (e) out.push_back(entryJson(*e));
    return out;
}

std::vector<std::uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

void addStatusCommands(std::map<std::string, Command>& c) {
    // {"text","appparam1","appparam2"} for a text post, or {"kind":1|2,"path",
    // "caption"?,"contentType"?} for a photo or video; "index" picks the
    // status object (a fresh one by default). Publishes in the background.
    c["statusPost"] = [next = std::make_shared<std::atomic<std::int64_t>>(1)](const json& args) {
        const std::int64_t index = args.value("index", next->fetch_add(1) + 1000000);
        const std::int64_t kind = args.value("kind", 0);
        std::vector<std::uint8_t> photo;
        std::optional<std::string> file;
        if (kind == 1 && args.contains("path"))
            photo = readBytes(args.at("path").get<std::string>());
        else if (kind == 2 && args.contains("path"))
            file = args.at("path").get<std::string>();
        std::optional<std::string> caption;
        if (args.contains("caption")) caption = args.at("caption").get<std::string>();
        auto status = YXStatus::
            initForIndex_msg_appparam1_apparam2_photoData_PhotofromURL_fileName_grpContentType_contentType_fromCamera_withCaptionMessage_withDelegate(
                index, args.value("text", std::string()),
                args.value("appparam1", std::string("appparam1")),
                args.value("appparam2", std::string("appparam2")), std::move(photo),
                std::move(file), args.value("fileName", std::string()), kind,
                args.value("contentType", std::string()), true, std::move(caption));
        if (!status) throw std::runtime_error("no status object (is the client built?)");
        status->createGroupStatus();
        emit({{"event", "result"}, {"cmd", "statusPost"}, {"index", index}});
    };
    // {"own":bool}: the newest post of each poster with the counters.
    c["statusList"] = [](const json& args) {
        auto status = YXStatus::init();
        if (!status) throw std::runtime_error("no status object (is the client built?)");
        emit({{"event", "result"},
              {"cmd", "statusList"},
              {"list", listJson(status->getStatusChatList(args.value("own", false)))}});
    };
    // {"member"}: that poster's posts of the last 24 hours, newest first.
    c["statusPosts"] = [](const json& args) {
        std::vector<std::shared_ptr<YXHistoryIndex>> posts;
        YXDataStore::sharedInstance().getChatHistoryGroupStatusIndexRecords_memberNumber(
            posts, args.at("member").get<std::string>());
        emit({{"event", "result"}, {"cmd", "statusPosts"}, {"list", listJson(posts)}});
    };
    // {"group","id"}: the read receipt of a post seen.
    c["statusView"] = [](const json& args) {
        auto chat = YXChat::initForGroup_withDelegate(args.at("group").get<std::string>());
        if (!chat) throw std::runtime_error("no chat object (is the client built?)");
        chat->sendReadReceipt(args.at("id").get<std::string>());
        done("statusView");
    };
    // {"id"}: who viewed an own post.
    c["statusViewers"] = [](const json& args) {
        const auto viewers =
            YXDataStore::sharedInstance().statushistoryRecordIsMessageSeenByAll_inGroup(
                args.at("id").get<std::string>(), args.value("group", std::string()));
        emit({{"event", "result"},
              {"cmd", "statusViewers"},
              {"list", viewers ? listJson(*viewers) : json(nullptr)}});
    };
    // {"group","id"}: an own post deleted here and for everyone, with its group.
    c["statusDelete"] = [](const json& args) {
        auto contacts = YXContactStore::sharedInstance();
        if (!contacts) throw std::runtime_error("no contact store (is the client built?)");
        contacts->deleteSelfUserStatusfromRemote_messageID(args.at("group").get<std::string>(),
                                                           args.at("id").get<std::string>());
        done("statusDelete");
    };
    // The status groups stored here (ids and members).
    c["statusGroups"] = [](const json&) {
        auto contacts = YXContactStore::sharedInstance();
        if (!contacts) throw std::runtime_error("no contact store (is the client built?)");
        json list = json::array();
        for (const auto& g : contacts->getStatusGroups())
            list.push_back({{"id", g->groupID()}, {"members", g->phoneNumbers()}});
        emit({{"event", "result"}, {"cmd", "statusGroups"}, {"groups", list}});
    };
    // {"numbers":[...]}: stores them as contacts who use the service.
    c["statusContacts"] = [](const json& args) {
        const auto numbers = args.at("numbers").get<std::vector<std::string>>();
        std::vector<std::shared_ptr<YXNumber>> rows;
        for (const auto& n : numbers) {
            auto number = std::make_shared<YXNumber>();
            number->setNumber(n);
            rows.push_back(std::move(number));
        }
        auto& store = YXDataStore::sharedInstance();
        store.addMultipleContactRecords(rows);
        store.updateContactStatusForNumbers_withStatus(numbers, YXContactStatusAppUser);
        done("statusContacts");
    };
    // {"privacy","numbers":[...]}: 0 all contacts, 1 all but the numbers, 2 only them.
    c["statusPrivacy"] = [](const json& args) {
        YXDataStore::sharedInstance().updateGroupStatusForNumbers_withStatus(
            args.value("numbers", std::vector<std::string>()), args.at("privacy").get<int>());
        done("statusPrivacy");
    };
    // {"on":bool}: the user's read-receipt setting.
    c["readReceipts"] = [](const json& args) {
        YXSettings::setReadReceiptsPrivacyControl(args.value("on", true));
        done("readReceipts");
    };
}

}  // namespace chat_client
