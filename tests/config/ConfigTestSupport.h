/*
 * Writes test files, property lists among them, and reads back their bytes and permission bits.
 * writePlist encodes a dictionary in the chosen form and leaves the folders and the file itself to
 * writeFile.
 */
#pragma once
// Small helpers shared by the configuration, settings and logger tests.

#include "config/PropertyList.h"
#include "support/Capture.h"

#include <yx/Log.h>
#include <yx/Platform.h>
#include <yx/Value.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace yx::test {

enum class PlistForm { Xml, Binary };

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    // An existing file is replaced, not appended to.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writePlist(const std::filesystem::path& path, const Dictionary& root, PlistForm form) {
    writeFile(path, form == PlistForm::Xml ? plist::toXml(root) : plist::toBinary(root));
}

inline unsigned modeOf(const std::filesystem::path& path) {
    struct stat st {};
    // The mask drops the file type bits, so a regular file of mode 0100600 gives 0600. A failed
    // stat gives 0.
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace yx::test
