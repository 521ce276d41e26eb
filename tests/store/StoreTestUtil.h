/*
 * Turns a history row into one line of name=value text, built from small helpers that render
 * optional texts, dates and paths, and sorts lists of strings for comparison. Nothing here keeps
 * state, but dates are written in the local time zone, so texts to be compared must be made under
 * the same zone.
 */
#pragma once
// Text forms of records, so that two rows can be compared field by field in one
// assertion with a readable difference.

#include <YXHistory.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "store/TimeText.h"

namespace yx::store::test {

// The quotes tell an absent value from a present one: nil is no value, '' is empty text and 'nil'
// is the word itself.
inline std::string showText(const std::optional<std::string>& s) {
    return s ? "'" + *s + "'" : std::string("nil");
}

inline std::string showDate(const std::optional<YXDate>& d) {
    return d ? yx::stringForTimestamp(*d) : std::string("nil");
}

// Every property of the row; `dataFolder` is written as "<data>" so that rows of
// two stores in different folders compare equal.
inline std::string describeHistory(const YXHistory& h, const std::filesystem::path& dataFolder) {
    // Only a leading folder is replaced: with the folder /tmp/a, /tmp/a/m/1.jpg becomes
    // '<data>/m/1.jpg', while a path elsewhere is shown whole.
    auto path = [&](const std::optional<std::string>& p) {
        if (!p) return std::string("nil");
        std::string s = *p;
        const std::string prefix = dataFolder.string();
        if (s.rfind(prefix, 0) == 0) s = "<data>" + s.substr(prefix.size());
        return "'" + s + "'";
    };
    std::ostringstream o;
    // A property left out here can differ between two rows without failing a comparison, so a new
    // one needs its own entry. Paths inside the data folder must go through `path`, or rows of
    // different stores never match.
    o << "remoteNumber=" << showText(h.remoteNumber())
      << " memberNumber=" << showText(h.memberNumber()) << " recordType=" << h.recordType()
      << " direction=" << h.direction() << " data=" << showText(h.data())
      << " messageID=" << showText(h.messageID()) << " status=" << h.status()
      << " accessStatus=" << h.accessStatus() << " groupStatus=" << h.groupStatus()
      << " msgStatus=" << h.msgStatus() << " oldChatID=" << showText(h.oldChatID())
      << " caption=" << showText(h.captionData())
      << " captionContentType=" << showText(h.captionContentType()) << " latpos=" << h.latpos()
      << " lonpos=" << h.lonpos() << " startTime=" << showDate(h.startTime())
      << " deliveredTime=" << showDate(h.deliveredTime()) << " endTime=" << showDate(h.endTime())
      << " transferStatus=" << h.transferStatus() << " fileName=" << showText(h.fileName())
      << " fileSize=" << h.fileSize() << " localPath=" << path(h.localPath())
      << " contentType=" << showText(h.contentType())
      << " thumbnailPath=" << path(h.thumbnailPath()) << " thumbnailStatus=" << h.thumbnailStatus()
      << " replyRemoteNumber=" << showText(h.replyRemoteNumber())
      << " replyData=" << showText(h.replyData())
      << " replyThumbnail=" << showText(h.replyThumbnail())
      << " replyRecordType=" << h.replyRecordType() << " replyDirection=" << h.replyDirection()
      << " starChat=" << h.starChatStatus() << " userMentionData=" << showText(h.userMentionData())
      << " mobileNumber=" << showText(h.mobileNumber()) << " email=" << showText(h.email());
    return o.str();
}

// Takes a copy, so the caller's list keeps its order. Duplicates stay, and the order is by bytes:
// "id10" comes before "id2".
inline std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace yx::store::test
