// Content types, extensions and the data-folder paths of storage keys.

#include <YXContentTypes.h>
#include <yx/Platform.h>

#include "media/StorageTestSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace {

using yx::test::writeFile;

TEST(ContentTypesTest, ExtensionsMapExactlyAndOthersPassThrough) {
    // The match is exact and case-sensitive: "JPG" and "jpeg" aren't in the mapping and come back
    // unchanged. An empty extension and an absent one both give "unknown".
    const std::pair<std::optional<std::string_view>, std::string> cases[] = {
        {"png", "image/png"},    {"jpg", "image/jpeg"},   {"gif", "image/gif"},
        {"pdf", "document/pdf"}, {"doc", "document/doc"}, {"docx", "document/docx"},
        {"aac", "audio/aac"},    {"mp3", "audio/mp3"},    {"mp4", "video/mp4"},
        {"mov", "video/mov"},    {"JPG", "JPG"},          {"jpeg", "jpeg"},
        {"txt", "txt"},          {"", "unknown"},         {std::nullopt, "unknown"},
    };
    for (const auto& [ext, type] : cases)
        EXPECT_EQ(YXContentTypes::getContentTypeFromExtension(ext), type) << ext.value_or("(none)");
}

TEST(ContentTypesTest, FileTypesAndPreferredExtensionsComeFromTheSystemTable) {
    yx::test::TempDir dir;
    // The content is a single letter, so the expected image/png can come just from the extension,
    // whose case doesn't matter here.
    writeFile(dir / "photo.PNG", "x");
    writeFile(dir / "notes.unknownext", "x");
    EXPECT_EQ(YXContentTypes::mimeTypeForFileAtPath(dir / "photo.PNG"), "image/png");
    EXPECT_EQ(YXContentTypes::mimeTypeForFileAtPath(dir / "notes.unknownext"),
              "application/octet-stream");
    // A missing file gives "unknown" even though its extension is a known one; an existing file
    // with an unknown extension gives application/octet-stream instead.
    EXPECT_EQ(YXContentTypes::mimeTypeForFileAtPath(dir / "absent.jpg"), "unknown");

    // The path's own extension wins over a MIME type that disagrees with it. The file doesn't
    // exist, so the answer comes from the name.
    EXPECT_EQ(YXContentTypes::extensionForFileAtPath_mimeType("photo.png", "video/mp4"), "png");
    // The table's first extension for the type is the preferred one.
    EXPECT_EQ(YXContentTypes::extensionForFileAtPath_mimeType("/a/b/noext", "image/jpeg"), "jpeg");
    // Without a path the type decides, and it is matched regardless of case; a type missing from
    // the table gives no extension.
    EXPECT_EQ(YXContentTypes::extensionForFileAtPath_mimeType(std::nullopt, "IMAGE/PNG"), "png");
    EXPECT_EQ(YXContentTypes::extensionForFileAtPath_mimeType(std::nullopt, "no/such-type"),
              std::nullopt);
}

TEST(ContentTypesTest, OnlyStrictKeysHaveADataPath) {
    yx::test::TempDir docs;
    // The documents folder is a setting shared by the process and must be set before the paths
    // below are built from it.
    yx::platform::Paths::setDocuments(docs.path());
    EXPECT_EQ(YXContentTypes::dataPathForKey("abc.jpg"), docs.path() / "data" / "abc.jpg");
    EXPECT_EQ(YXContentTypes::dataPathForKey("F00D-42_x"), docs.path() / "data" / "F00D-42_x");
    // A key becomes a file name, so anything that could leave the data folder is refused:
    // separators, dot names and the empty key. So are query characters, a second dot, 300
    // characters and non-ASCII letters, while one extension, hyphens and underscores pass above.
    for (const std::string& key :
         std::vector<std::string>{"../quelnet.sqlite", "/etc/passwd", "", ".", "..", "a/b.jpg",
                                  "a?b=c", "a#b", "two.dots.jpg", std::string(300, 'a'), "ü.jpg"}) {
        EXPECT_EQ(YXContentTypes::dataPathForKey(key), std::nullopt) << key;
    }
}

}  // namespace
