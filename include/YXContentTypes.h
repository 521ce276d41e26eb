#pragma once
// Content types of media messages and where their files live: the content-type
// constants an application may send, extension and MIME-type look-ups (from the
// system's /etc/mime.types), and the path of a storage key in the data folder
// ("data" in the documents folder).

#include <YXExport.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

inline constexpr char YXImageJpeg[] = "image/jpeg";
inline constexpr char YXImagePng[] = "image/png";
inline constexpr char YXImageGif[] = "image/gif";
inline constexpr char YXDocumentPdf[] = "document/pdf";
inline constexpr char YXDocumentDoc[] = "document/doc";
inline constexpr char YXDocumentDocx[] = "document/docx";
inline constexpr char YXAudioAac[] = "audio/aac";
inline constexpr char YXAudioMp3[] = "audio/mp3";
inline constexpr char YXVideoMp4[] = "video/mp4";
inline constexpr char YXVideoMov[] = "video/mov";

class YX_EXPORT YXContentTypes {
  public:
    // The constant for one of the ten known extensions (exact, case-sensitive:
    // "jpg" but not "JPG" or "jpeg"); "unknown" for none or an empty one; any
    // other extension is returned as it is.
    static std::string getContentTypeFromExtension(std::optional<std::string_view> extension);
    // "unknown" when the file cannot be opened; else the MIME type its name
    // gives, "application/octet-stream" for a name the table does not know.
    static std::optional<std::string> mimeTypeForFileAtPath(const std::filesystem::path& path);
    // The path's own extension when it has one, else the preferred extension of
    // the MIME type; none when neither gives one.
    static std::optional<std::string> extensionForFileAtPath_mimeType(
        std::optional<std::string_view> path, std::string_view mimeType);
    // The key's path in the data folder. Only a strict storage key (letters,
    // digits, '-', '_', at most 64, optionally one short extension) has one:
    // anything else gives none, so no key can name a file outside the folder.
    static std::optional<std::filesystem::path> dataPathForKey(std::string_view key);
};
