// The notification table against the public headers: every notification name
// a header declares has its rows, each row's name is in the index
// (YXNotifications.h), and a row no test posts says why.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "support/NotificationIndex.h"

namespace yx::test::notifications {
namespace {

std::string readText(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(NotificationIndexTest, EveryDeclaredNameHasItsRowsAndEveryRowIsIndexed) {
    const std::filesystem::path include = YX_PUBLIC_HEADERS_DIR;
    // `inline constexpr char kYXFooNotification[] = "Foo";`, maybe over two lines.
    const std::regex declared(R"(constexpr\s+char\s+(\w*Notification)\[\]\s*=\s*\"([^\"]+)\")");
    std::set<std::string> names;
    // The public headers, and the names the SDK posts that no public header declares.
    std::vector<std::filesystem::path> headers;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(include))
        headers.push_back(entry.path());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(YX_SOURCE_DIR))
        headers.push_back(entry.path());
    for (const auto& path : headers) {
        if (path.extension() != ".h") continue;
        const std::string text = readText(path);
        for (std::sregex_iterator it(text.begin(), text.end(), declared), end; it != end; ++it)
            names.insert((*it)[2]);
    }
    ASSERT_GT(names.size(), 50u) << "the headers were not read";
    std::set<std::string> tabled;
    for (const Row& r : rows()) tabled.insert(r.name);
    for (const auto& name : names) EXPECT_TRUE(tabled.count(name)) << name << " has no row";

    const std::string index = readText(include / "YXNotifications.h");
    for (const Row& r : rows()) {
        SCOPED_TRACE(std::string(r.name) + " / " + r.path);
        EXPECT_NE(index.find(r.name), std::string::npos) << "not in the index";
        if (!r.area) {
            EXPECT_STRNE(r.notDriven, "") << "neither posted by a test nor said why";
        }
    }
}

}  // namespace
}  // namespace yx::test::notifications
