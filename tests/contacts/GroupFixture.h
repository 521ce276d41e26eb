/*
 * Backs the group tests with a contact store whose photo transfers are recorded instead of carried
 * out, so a test decides when and how an upload ends. SetUp hands the recording transfer to the
 * fixture, builds the store and discards whatever it sent while settling. A test then calls a
 * store operation, picks up the request it produced with lastOfKind, answers it, and compares what
 * was stored. Stored state is read from the database, through db or a separate read-only
 * connection, not from the store's own view of its groups.
 */
#pragma once
// The contact store fixture with what the group tests add: a photo transfer
// the test completes by hand, the notice rows of a group read straight from
// the database file, and reply and event records shaped as the link decodes
// them.

#include <YXGroup.h>

#include <sqlite3.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "ContactStoreFixture.h"
#include "contacts/GroupPhotoTransfer.h"
#include "support/Capture.h"
#include "support/RegistryPeer.h"

namespace yx::contacts::test {

// Neither method calls its callback, so an operation that waits for a photo stays waiting until
// the test runs the recorded `done` itself, with success or an error.
class ManualPhotoTransfer final : public GroupPhotoTransfer {
  public:
    struct Upload {
        std::filesystem::path path;
        std::string key, contentType;
        UploadDone done;
    };
    struct Download {
        std::string key;
        std::filesystem::path to;
        DownloadDone done;
    };
    void uploadFile(const std::filesystem::path& path, const std::string& key,
                    const std::string& contentType, std::int32_t, UploadDone done) override {
        std::lock_guard lock(mutex);
        uploads.push_back({path, key, contentType, std::move(done)});
    }
    void downloadFile(const std::string& key, const std::filesystem::path& to, const std::string&,
                      std::int32_t, DownloadDone done) override {
        std::lock_guard lock(mutex);
        downloads.push_back({key, to, std::move(done)});
    }
    std::mutex mutex;
    std::vector<Upload> uploads;
    std::vector<Download> downloads;
};

struct Notice {
    std::string text;
    std::int64_t status;
    std::string member;
    // Compares text, status and member together, so comparing two vectors of notices also checks
    // their number and order.
    bool operator==(const Notice&) const = default;
};

// GoogleTest finds this operator and prints readable rows when a comparison of notices fails.
inline std::ostream& operator<<(std::ostream& os, const Notice& n) {
    return os << "{\"" << n.text << "\", " << n.status << ", \"" << n.member << "\"}";
}

class GroupFixture : public ContactStoreFixture {
  public:
    static constexpr char kOwn[] = "+16502530000";
    // For the checks of the table rows, which run outside the test's own body.
    using ContactStoreFixture::db;
    using ContactStoreFixture::sentOfKind;
    using ContactStoreFixture::store;

  protected:
    void SetUp() override {
        ContactStoreFixture::SetUp();
        // Set before makeStore so that the store built next uses the recording transfer.
        groupPhotos = transfer;
        makeStore();
        settle();
        // Requests sent while the store settled are dropped, so a test finds just those it caused.
        clearSent();
    }

    // The group's notice rows in insertion order.
    std::vector<Notice> notices(const std::string& groupID) {
        std::vector<Notice> out;
        sqlite3* raw = nullptr;
        const auto path = (documents() / "quelnet.sqlite").string();
        if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open " << path;
            // SQLite may hand back a connection even when opening fails, so it is closed here too;
            // closing null does nothing.
            sqlite3_close_v2(raw);
            return out;
        }
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(raw,
                               "SELECT data, groupStatus, memberNumber FROM history WHERE "
                               "remoteNumber = ? AND recordType = 10 ORDER BY rowid",
                               -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(st, 1, groupID.data(), static_cast<int>(groupID.size()),
                              SQLITE_TRANSIENT);
            while (sqlite3_step(st) == SQLITE_ROW) {
                // A NULL column reads as an empty string, so an expected member of "" matches
                // both. The length comes from sqlite3_column_bytes, which keeps text with embedded
                // zero bytes whole.
                auto col = [st](int i) {
                    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st, i)))
                             : std::string();
                };
                out.push_back({col(0), sqlite3_column_int64(st, 1), col(2)});
            }
        }
        sqlite3_finalize(st);
        sqlite3_close_v2(raw);
        return out;
    }

    // A stored ordinary group with these members (the user among them unless said).
    void storeGroup(const std::string& id, std::vector<std::string> members,
                    std::vector<std::string> admins = {}) {
        // Writes straight to the database instead of going through a group operation, so seeding
        // leaves no request for lastOfKind to find.
        EXPECT_TRUE(db->addGroup_withName_description_andPhoto(id, "Team", "", ""));
        EXPECT_TRUE(db->addNumbersToGroup_numbers(id, members));
        EXPECT_TRUE(db->addAdminsToGroup_numbers(id, admins));
    }

  public:
    std::shared_ptr<YXGroup> group(const std::string& id) {
        // Reads the map afresh from the database on each call, and gives null for an unknown id.
        auto map = db->fetchGroupMap();
        auto it = map.find(id);
        return it == map.end() ? nullptr : it->second;
    }

    static std::vector<std::string> sortedCopy(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }
    std::vector<std::string> sortedMembers(const std::string& id) {
        auto numbers = db->fetchNumbersInAGroupWithGroupID(id);
        std::sort(numbers.begin(), numbers.end());
        return numbers;
    }

    // The one request of that kind sent since the last clearSent().
    YXRequest lastOfKind(std::int32_t kind) {
        auto all = sentOfKind(kind);
        EXPECT_FALSE(all.empty()) << "no request of kind " << kind;
        // With several requests of the kind the latest wins. With none the test is marked failed
        // but goes on with an empty request.
        return all.empty() ? YXRequest{} : all.back();
    }

    std::shared_ptr<YXRequest> registered(const YXRequest& sentRequest) {
        // Looks the request up by its transaction id, which `sentRequest` must carry. Null means
        // the registry no longer holds it, which is how tests see that an answer or a timeout took
        // it out.
        auto found =
            YXIDGeneratorTestPeer::lookup(registry, *yx::getUInt64(sentRequest, kQZTransactionId));
        return found ? *found : nullptr;
    }

    // User info of the notifications seen, in order.
    void observeWithInfo(const std::string& name) {
        tokens.emplace_back(center,
                            center.addObserver(name, [this](const platform::Notification& n) {
                                std::lock_guard lock(notesMutex);
                                // Name and user info are added under one lock, so the two lists
                                // stay in step for observers registered here.
                                notes.push_back(n.name);
                                infos.push_back(n.userInfo);
                            }));
    }
    std::vector<yx::Dictionary> infos;

  public:
    std::shared_ptr<ManualPhotoTransfer> transfer = std::make_shared<ManualPhotoTransfer>();
};

// The user's own number in the group tests.
inline constexpr const char* kOwn = GroupFixture::kOwn;

}  // namespace yx::contacts::test
