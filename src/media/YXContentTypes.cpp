// Content types of media messages, MIME look-ups and the data folder's paths.

#include <YXContentTypes.h>

#include <yx/Platform.h>

#include "client/HistorySync.h"
#include "store/DocumentFiles.h"
#include "store/FileDownloads.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <unordered_map>

namespace {

// Extension (lower case) -> MIME type, from the system table: the reverse of the
// type -> preferred extension table the history sync reads.
const std::unordered_map<std::string, std::string>& typesByExtension() {
    // Filled once, on first use, and never deleted, so look-ups during program exit still find it.
    // If the system file cannot be opened the table stays empty and look-ups by extension miss.
    static const auto* table = [] {
        auto* t = new std::unordered_map<std::string, std::string>();
        std::ifstream in("/etc/mime.types");
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            // A line such as "image/jpeg jpeg jpg" adds two entries with one type, and a type
            // without extensions adds none. Since emplace does not overwrite, the first type
            // listed for an extension wins.
            std::istringstream words(line);
            std::string type, ext;
            if (!(words >> type)) continue;
            std::transform(type.begin(), type.end(), type.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            while (words >> ext) t->emplace(ext, type);
        }
        return t;
    }();
    return *table;
}

}  // namespace

// Matching is exact: "jpg" gives YXImageJpeg, while "JPG" and "zip" come back as they are. Only a
// missing or empty extension gives "unknown".
std::string YXContentTypes::getContentTypeFromExtension(std::optional<std::string_view> extension) {
    if (!extension || extension->empty()) return "unknown";
    static constexpr std::pair<std::string_view, const char*> kTable[] = {
        {"png", YXImagePng},    {"jpg", YXImageJpeg},   {"gif", YXImageGif},
        {"pdf", YXDocumentPdf}, {"doc", YXDocumentDoc}, {"docx", YXDocumentDocx},
        {"aac", YXAudioAac},    {"mp3", YXAudioMp3},    {"mp4", YXVideoMp4},
        {"mov", YXVideoMov},
    };
    for (const auto& [ext, type] : kTable)
        if (*extension == ext) return type;
    return std::string(*extension);
}

std::optional<std::string> YXContentTypes::mimeTypeForFileAtPath(
    const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The directory test is needed because on Linux a stream can open a directory.
    if (!in || std::filesystem::is_directory(path)) return "unknown";
    std::string ext = path.extension().string();
    // Drops the dot and lowers the case, so ".JPG" is looked up as "jpg". The file's content plays
    // no part in the answer.
    if (!ext.empty()) ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    const auto& table = typesByExtension();
    if (auto it = table.find(ext); !ext.empty() && it != table.end()) return it->second;
    return "application/octet-stream";
}

std::optional<std::string> YXContentTypes::extensionForFileAtPath_mimeType(
    std::optional<std::string_view> path, std::string_view mimeType) {
    return yx::client::HistorySync::extensionForFileAtPath_mimeType(
        path.value_or(std::string_view()), mimeType);
}

std::optional<std::filesystem::path> YXContentTypes::dataPathForKey(std::string_view key) {
    // The check comes before the key is joined to the folder, so a refused key never becomes a
    // path. Callers must be ready for an empty result.
    if (!yx::store::isSafeStorageKey(key)) return std::nullopt;
    return yx::platform::Paths::documents() / yx::store::kDataFolder / std::string(key);
}
