#pragma once
// Reading what the local S3 service stored, straight from its data folder, so
// a test can tell that an object exists under exactly a key without another
// request through the code under test.

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace yx::test {

// The bytes stored under `bucket`/`key`, if any (the service keeps an object
// as a file named after its key with a suffix of its own).
inline std::optional<std::string> s3ObjectBytes(const std::filesystem::path& dataDir,
                                                const std::string& bucket, const std::string& key) {
    const auto file = dataDir / bucket / (key + "._S3rver_object");
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace yx::test
