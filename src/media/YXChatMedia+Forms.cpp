// The specified forms of the media sends: each names its kind and options and
// hands them to the send pipeline.

#include "YXChatMedia.h"

#include <YXContentTypes.h>
#include <YXDataStore.h>
#include <YXGroup.h>
#include <YXKeys.h>
#include <YXSettings.h>
#include <YXStoreTypes.h>
#include <YXTimeText.h>
#include <yx/Log.h>
#include <yx/NotificationCenter.h>
#include <yx/Platform.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "chat/ChatServices.h"
#include "chat/ChatStore.h"
#include "chat/ReceivedMedia.h"
#include "client/SdkRuntime.h"
#include "media/ChatMediaParts.h"
#include "media/ChatMediaServices.h"
#include "media/ChatMediaSession.h"
#include "media/HttpTransfer.h"
#include "media/Thumbnails.h"
#include "media/TransferContext.h"
#include "media/UploadJoin.h"
#include "store/FileDownloads.h"

namespace fs = std::filesystem;
using yx::media::ChatMediaSession;
using yx::media::MediaSend;
using yx::media::UploadJoin;

// Photo forms.

std::optional<std::string> YXChatMedia::sendPhoto_fileName_contentType_fromCamera(
    const std::optional<std::string>& photo, const std::optional<std::string>& fileName,
    const std::string& contentType, bool fromCamera) {
    // photo and fileName have the same type, so swapping them would still compile; the order here
    // has to match the longer form. The closing 0 is the group status type that each form without
    // that parameter passes on.
    return sendPhoto_fileName_contentType_fromCamera_groupStatusType(photo, fileName, contentType,
                                                                     fromCamera, 0);
}

// Sends a photo already held in memory. The optional photo goes to the session unexamined, so an
// absent one is the session's to answer, and its result is returned unchanged. recordType is not
// set here, so the form relies on the kind that a new MediaSend starts with.
std::optional<std::string> YXChatMedia::sendPhoto_fileName_contentType_fromCamera_groupStatusType(
    const std::optional<std::string>& photo, const std::optional<std::string>& fileName,
    const std::string& contentType, bool fromCamera, std::int64_t groupStatusType) {
    MediaSend s;
    s.fileName = fileName;
    s.contentType = contentType;
    s.fromCamera = fromCamera;
    s.groupStatusType = groupStatusType;
    return session_->sendPhotoData(s, photo);
}

// Same send as the form below with group status type 0; it adds no checks of its own. oldChatID is
// a view, so the caller's text must stay alive until the call returns.
std::optional<std::string> YXChatMedia::
    sendPhoto_fileName_contentType_fromCamera_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType(
        const std::optional<std::string>& photo, const std::optional<std::string>& fileName,
        const std::string& contentType, bool fromCamera, std::string_view oldChatID, bool isReply,
        bool isForwarded, const std::optional<std::string>& caption,
        const std::optional<std::string>& captionContentType) {
    return sendPhoto_fileName_contentType_fromCamera_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType_groupStatusType(
        photo, fileName, contentType, fromCamera, oldChatID, isReply, isForwarded, caption,
        captionContentType, 0);
}

// The in-memory photo with reply, forward and caption options. Unlike the short form, it names the
// photo kind explicitly, because longFormSend builds sends of every kind used in these forms.
std::optional<std::string> YXChatMedia::
    sendPhoto_fileName_contentType_fromCamera_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType_groupStatusType(
        const std::optional<std::string>& photo, const std::optional<std::string>& fileName,
        const std::string& contentType, bool fromCamera, std::string_view oldChatID, bool isReply,
        bool isForwarded, const std::optional<std::string>& caption,
        const std::optional<std::string>& captionContentType, std::int64_t groupStatusType) {
    MediaSend s =
        ChatMediaSession::longFormSend(YXRecordTypePhoto, fileName, fromCamera, oldChatID, isReply,
                                       isForwarded, caption, captionContentType, groupStatusType);
    // longFormSend has no content type parameter, so the caller's value is put in afterwards;
    // without this line it would be lost before sendPhotoData reads the send.
    s.contentType = contentType;
    return session_->sendPhotoData(s, photo);
}

std::optional<std::string> YXChatMedia::sendPhoto_fileName_fromCamera(
    const fs::path& url, const std::optional<std::string>& fileName, bool fromCamera) {
    return sendPhoto_fileName_fromCamera_groupStatusType(url, fileName, fromCamera, 0);
}

// Sends a photo from a path. There is no content type to give, so that field keeps its initial
// value and the session receives just the name, the camera flag and the group status type along
// with the path.
std::optional<std::string> YXChatMedia::sendPhoto_fileName_fromCamera_groupStatusType(
    const fs::path& url, const std::optional<std::string>& fileName, bool fromCamera,
    std::int64_t groupStatusType) {
    MediaSend s;
    s.fileName = fileName;
    s.fromCamera = fromCamera;
    s.groupStatusType = groupStatusType;
    // A missing file ends the send here with no value, before the session is involved. The test
    // covers existence alone: a directory passes it too. The other forms that take a path go
    // straight to sendFromFile and leave a missing file to the session.
    if (!fs::exists(url)) return std::nullopt;
    return session_->sendFromFile(s, url);
}

std::optional<std::string> YXChatMedia::
    sendPhotofromURL_fileName_contentType_fromCamera_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType(
        const fs::path& url, const std::optional<std::string>& fileName,
        const std::string& contentType, bool fromCamera, std::string_view oldChatID, bool isReply,
        bool isForwarded, const std::optional<std::string>& caption,
        const std::optional<std::string>& captionContentType) {
    // contentType is handed on only to fill the parameter list; the form it reaches does not use
    // it.
    return sendPhotofromURL_fileName_contentType_fromCamera_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType_groupStatusType(
        url, fileName, contentType, fromCamera, oldChatID, isReply, isForwarded, caption,
        captionContentType, 0);
}

// The content type parameter has no name because it is ignored: a caller passing "image/png" gets
// the same send as one passing "image/jpeg". The send keeps whatever content type longFormSend
// gave it, unlike the in-memory long form, which stores the caller's value.
std::optional<std::string> YXChatMedia::
    sendPhotofromURL_fileName_contentType_fromCamera_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType_groupStatusType(
        const fs::path& url, const std::optional<std::string>& fileName, const std::string&,
        bool fromCamera, std::string_view oldChatID, bool isReply, bool isForwarded,
        const std::optional<std::string>& caption,
        const std::optional<std::string>& captionContentType, std::int64_t groupStatusType) {
    // Argument order matters here: isReply and isForwarded are neighbouring bools, and caption and
    // captionContentType share a type, so a swap in either pair compiles and sends the wrong
    // options.
    MediaSend s =
        ChatMediaSession::longFormSend(YXRecordTypePhoto, fileName, fromCamera, oldChatID, isReply,
                                       isForwarded, caption, captionContentType, groupStatusType);
    return session_->sendFromFile(s, url);
}

// Video forms.

std::optional<std::string> YXChatMedia::sendVideo_fromCamera_fileName(
    const fs::path& url, bool fromCamera, const std::optional<std::string>& fileName) {
    // A call with fromCamera true and the name "clip.mov" arrives below with those two values and
    // group status type 0.
    return sendVideo_fromCamera_fileName_groupStatusType(url, fromCamera, fileName, 0);
}

// Builds the send field by field, leaving the reply, forward and caption fields at their initial
// values. The path is not checked here, so what happens to an unreadable file is decided by
// sendFromFile.
std::optional<std::string> YXChatMedia::sendVideo_fromCamera_fileName_groupStatusType(
    const fs::path& url, bool fromCamera, const std::optional<std::string>& fileName,
    std::int64_t groupStatusType) {
    MediaSend s;
    // sendFromFile takes only the send and the path, so this field is what tells it the file is a
    // video. Left out, the send would keep the same initial kind that the short photo forms use.
    s.recordType = YXRecordTypeVideo;
    s.fileName = fileName;
    s.fromCamera = fromCamera;
    s.groupStatusType = groupStatusType;
    return session_->sendFromFile(s, url);
}

std::optional<std::string> YXChatMedia::
    sendVideo_fromCamera_fileName_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType(
        const fs::path& url, bool fromCamera, const std::optional<std::string>& fileName,
        std::string_view oldChatID, bool isReply, bool isForwarded,
        const std::optional<std::string>& caption,
        const std::optional<std::string>& captionContentType) {
    // The video forms take fromCamera before fileName, the reverse of the photo forms. An optional
    // string does not convert to bool implicitly, so mixing up the two orders fails to compile.
    return sendVideo_fromCamera_fileName_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType_groupStatusType(
        url, fromCamera, fileName, oldChatID, isReply, isForwarded, caption, captionContentType, 0);
}

std::optional<std::string> YXChatMedia::
    sendVideo_fromCamera_fileName_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType_groupStatusType(
        const fs::path& url, bool fromCamera, const std::optional<std::string>& fileName,
        std::string_view oldChatID, bool isReply, bool isForwarded,
        const std::optional<std::string>& caption,
        const std::optional<std::string>& captionContentType, std::int64_t groupStatusType) {
    // Here the pair is turned round again, since longFormSend wants the name first and the camera
    // flag second, whatever order the public form uses.
    MediaSend s =
        ChatMediaSession::longFormSend(YXRecordTypeVideo, fileName, fromCamera, oldChatID, isReply,
                                       isForwarded, caption, captionContentType, groupStatusType);
    return session_->sendFromFile(s, url);
}

// Audio forms.

std::optional<std::string> YXChatMedia::sendAudio_fileName(
    const fs::path& url, const std::optional<std::string>& fileName) {
    return sendAudio_fileName_groupStatusType(url, fileName, 0);
}

// Audio has no camera flag and no content type among its parameters, so both fields stay as
// MediaSend starts them. For the name "note.m4a" and group status type 0, the session gets an
// audio send with that name and nothing else changed.
std::optional<std::string> YXChatMedia::sendAudio_fileName_groupStatusType(
    const fs::path& url, const std::optional<std::string>& fileName, std::int64_t groupStatusType) {
    MediaSend s;
    s.recordType = YXRecordTypeAudio;
    s.fileName = fileName;
    s.groupStatusType = groupStatusType;
    return session_->sendFromFile(s, url);
}

std::optional<std::string> YXChatMedia::
    sendAudio_fileName_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType(
        const fs::path& url, const std::optional<std::string>& fileName, std::string_view oldChatID,
        bool isReply, bool isForwarded, const std::optional<std::string>& caption,
        const std::optional<std::string>& captionContentType) {
    // Only the group status type is added; reply, forward and caption values pass through as
    // given, an absent caption staying absent.
    return sendAudio_fileName_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType_groupStatusType(
        url, fileName, oldChatID, isReply, isForwarded, caption, captionContentType, 0);
}

std::optional<std::string> YXChatMedia::
    sendAudio_fileName_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType_groupStatusType(
        const fs::path& url, const std::optional<std::string>& fileName, std::string_view oldChatID,
        bool isReply, bool isForwarded, const std::optional<std::string>& caption,
        const std::optional<std::string>& captionContentType, std::int64_t groupStatusType) {
    // The literal false fills longFormSend's camera parameter, which the audio forms do not offer.
    // It stands between the name and oldChatID and must stay there for the later arguments to line
    // up.
    MediaSend s =
        ChatMediaSession::longFormSend(YXRecordTypeAudio, fileName, false, oldChatID, isReply,
                                       isForwarded, caption, captionContentType, groupStatusType);
    return session_->sendFromFile(s, url);
}

// Document forms.

std::optional<std::string> YXChatMedia::sendFile_fileName(
    const fs::path& url, const std::optional<std::string>& fileName) {
    return sendFile_fileName_groupStatusType(url, fileName, 0);
}

// Sends any file as a document: the kind is fixed by the form called, not worked out from the
// file's name or contents. A photo's path given here is therefore still handed over as a document.
std::optional<std::string> YXChatMedia::sendFile_fileName_groupStatusType(
    const fs::path& url, const std::optional<std::string>& fileName, std::int64_t groupStatusType) {
    MediaSend s;
    s.recordType = YXRecordTypeDocument;
    s.fileName = fileName;
    s.groupStatusType = groupStatusType;
    return session_->sendFromFile(s, url);
}

std::optional<std::string> YXChatMedia::
    sendFile_fileName_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType(
        const fs::path& url, const std::optional<std::string>& fileName, std::string_view oldChatID,
        bool isReply, bool isForwarded, const std::optional<std::string>& caption,
        const std::optional<std::string>& captionContentType) {
    // As with the other long forms, the result comes straight back from the fuller form, so a
    // caller sees no difference between leaving the group status type out and passing 0.
    return sendFile_fileName_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType_groupStatusType(
        url, fileName, oldChatID, isReply, isForwarded, caption, captionContentType, 0);
}

std::optional<std::string> YXChatMedia::
    sendFile_fileName_oldChatID_isReplyMessage_isForwardedMessage_withCaptionMessage_captionContentType_groupStatusType(
        const fs::path& url, const std::optional<std::string>& fileName, std::string_view oldChatID,
        bool isReply, bool isForwarded, const std::optional<std::string>& caption,
        const std::optional<std::string>& captionContentType, std::int64_t groupStatusType) {
    // The document kind is the only argument that differs from the audio long form, the camera
    // flag again being false. A new option for long sends has to be added to longFormSend and to
    // each of the five calls to it in these forms.
    MediaSend s =
        ChatMediaSession::longFormSend(YXRecordTypeDocument, fileName, false, oldChatID, isReply,
                                       isForwarded, caption, captionContentType, groupStatusType);
    return session_->sendFromFile(s, url);
}
