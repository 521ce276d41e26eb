// The strict form of storage keys that come from a peer or the service.

#include "store/FileDownloads.h"

namespace yx::store {

namespace {

constexpr std::size_t kMaxStem = 64;
constexpr std::size_t kMaxExtension = 10;

// ASCII only: the locale's idea of a letter must not widen what reaches a path.
bool isAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool isSafeStorageKey(std::string_view key) {
    const std::size_t dot = key.find('.');
    const std::string_view stem = key.substr(0, dot);
    if (stem.empty() || stem.size() > kMaxStem) return false;
    for (char c : stem) {
        if (!isAsciiAlnum(c) && c != '-' && c != '_') return false;
    }
    if (dot == std::string_view::npos) return true;
    const std::string_view ext = key.substr(dot + 1);
    if (ext.empty() || ext.size() > kMaxExtension) return false;
    for (char c : ext) {
        if (!isAsciiAlnum(c)) return false;  // also a second '.'
    }
    return true;
}

}  // namespace yx::store
