#pragma once
// Every file the SDK writes below the documents folder goes through here: the
// folders (0700), the files (0600, whatever the umask), the names received
// files take and whether another owner holds a name, and the partial files of
// writes under way. A writer that goes through these functions cannot miss a
// rule; none of the SDK's writers below the documents folder goes around them.
//
//   <documents>/data/             media sent and received, by storage key
//   <documents>/data/thumbnails/  received thumbnails (a folder per message when names clash)
//   <documents>/profile/          the user's photo, the pictures of contacts and groups
//   <documents>/recordings/       call recordings
//   <documents>/ChatWallpapers/   chat wallpapers
//   <documents>/quelnet.sqlite    the store (and its -wal, -shm and -journal companions)
//   <documents>/.owners/          the locks of the processes writing here
//
// Partial files belong to a live owner. Each process that writes below a
// documents folder holds an exclusive flock(2) on a lock file of its own,
// ".owners/<id>", for as long as it lives; the id is random, never the pid (in
// a container every start may be pid 1). The kernel drops the lock when the
// process ends, however it ends. A write goes to "<destination>.part-<id>"
// beside its destination and is renamed over it once complete. So:
//  - a sweep removes only partial files whose owner's lock it can take: a
//    second process on the same folder never takes a write the first has
//    under way, and a process that starts again (with a new id, whatever its
//    pid) finds every partial file of the one before gone;
//  - while a live owner (this process included) has a partial file for a
//    destination, no other write of that destination starts: one download of
//    a file at a time, across the processes on the folder.
//
// Thread-safe. The owner of a documents folder lives as long as the process
// (its lock must outlive every write, and a process-wide object is never
// destroyed: writes may still end while the process exits).

#include <YXDataStore.h>

#include "platform/Status.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace yx::store {

// The SDK's folders in the documents folder.
inline constexpr char kDataFolder[] = "data";
inline constexpr char kProfileFolder[] = "profile";
inline constexpr char kRecordingsFolder[] = "recordings";
inline constexpr char kWallpaperFolder[] = "ChatWallpapers";

// A write under way: the partial file beside its destination, made empty and
// 0600 when the write began. Gone with this object unless committed.
class PartialFile {
  public:
    PartialFile(std::filesystem::path partial, std::filesystem::path destination);
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    const std::filesystem::path& path() const { return partial_; }
    const std::filesystem::path& destination() const { return destination_; }
    // Opens the partial file for writing, emptied; -1 (errno set) when it
    // cannot be (or is no longer a plain file of ours).
    int openForWriting() const;
    // The written file becomes the destination: set to 0600 (a writer that made
    // the file again may have given it another mode) and renamed over it. The
    // writer has flushed and closed it. After a failure the partial file is
    // gone and the destination keeps what it held.
    Status commit();

  private:
    std::filesystem::path partial_;
    std::filesystem::path destination_;
    bool committed_ = false;
};

class DocumentFiles {
  public:
    // The process's owner of the documents folder `documents`: made (with the
    // folder and its lock) on first use, never destroyed.
    static DocumentFiles& of(const std::filesystem::path& documents);
    // The owner of the documents folder that holds `path`, among those this
    // process uses; null for a path below none of them.
    static DocumentFiles* holding(const std::filesystem::path& path);
    // A second live owner of `documents` in this process, with a lock of its
    // own, as another process on the same folder would be (tests). Writes
    // started through it belong to it; when it goes, it is gone as an ended
    // process is (its lock let go, its lock file left for a sweep).
    static std::unique_ptr<DocumentFiles> separateOwner(const std::filesystem::path& documents);
    ~DocumentFiles();
    DocumentFiles(const DocumentFiles&) = delete;
    DocumentFiles& operator=(const DocumentFiles&) = delete;

    const std::filesystem::path& documents() const { return documents_; }
    std::filesystem::path data() const;
    std::filesystem::path thumbnails() const;
    std::filesystem::path profile() const;
    std::filesystem::path recordings() const;
    std::filesystem::path wallpapers() const;
    // The id in the names of this owner's partial files and of its lock.
    const std::string& ownerId() const { return id_; }

    // ---- Folders and files (their modes)

    // Makes `folder` (the documents folder or a folder below it) and each
    // missing level down to it 0700, and narrows each level below the
    // documents folder to 0700 (the documents folder itself, possibly the
    // host's, keeps its mode). False on failure or for a folder outside.
    bool makeFolder(const std::filesystem::path& folder) const;

    // Begins a write of `destination`, making its folder: the partial file,
    // empty and 0600. A failure that isBusy() while a live owner (this one
    // included) writes the destination; another when the file cannot be made.
    Result<std::unique_ptr<PartialFile>> beginWrite(const std::filesystem::path& destination);
    // True while a live owner (this one included) writes `destination`.
    bool isBeingWritten(const std::filesystem::path& destination);

    // Opens (creating it 0600) a file of the documents folder that is written
    // in place, as the store's database; an existing file is set to 0600. The
    // descriptor, or -1 (errno set).
    int openInPlace(const std::filesystem::path& path, int flags) const;
    // Sets an existing file to 0600 (false with errno ENOENT when there is none).
    bool narrowFile(const std::filesystem::path& path) const;

    // ---- The account's files

    // Removes everything below the SDK's per-account folders (data, profile,
    // recordings, wallpapers), keeping the folders: another account logs in.
    // False when something stayed (logged); the caller owes the removal then.
    [[nodiscard]] bool removeAccountFiles();

    // ---- Partial files of owners that are gone

    // Removes, below the SDK's folders, the partial files whose owner is gone
    // (those of earlier versions, named by a pid, included), and the locks of
    // those owners. The first sweep of an owner walks the folders; later ones
    // walk them only when some owner has gone since. Returns the number of
    // partial files removed; their destinations are kept for takeCut().
    std::size_t sweep();
    // True once for a destination whose partial file a sweep removed: its
    // write was cut by the end of its process.
    bool takeCut(const std::filesystem::path& destination);

    // ---- Names

    // The file a received picture (a contact's or a group's) of `key` goes to
    // in the profile folder, or nothing when the key may not name one: not in
    // the strict form, or the name of the user's own profile photo (only the
    // user's own number may name that: `forTheUser`).
    std::optional<std::filesystem::path> receivedPicture(std::string_view key,
                                                         bool forTheUser) const;

  private:
    struct Lock;
    explicit DocumentFiles(std::filesystem::path documents);
    bool ensureLock();  // under mutex_
    bool isLive(const std::string& id);
    std::vector<std::string> ownerIds() const;
    std::size_t walkAndRemove(const std::set<std::string>& dead);

    const std::filesystem::path documents_;
    const std::filesystem::path owners_;
    std::string id_;
    std::mutex mutex_;  // the lock, the claims, the cut names
    std::unique_ptr<Lock> lock_;
    int claims_ = -1;  // ".owners/.claims": held around a claim, across processes
    bool swept_ = false;
    std::set<std::filesystem::path> cut_;
};

// The same, for any path: through the owner of the documents folder that holds
// it, else (a host's own folder, which must exist) a plain private write beside
// it with no owner.
Result<std::unique_ptr<PartialFile>> beginWrite(const std::filesystem::path& destination);
// Writes the whole of `bytes` to `destination` (0600, its missing folders
// 0700) through a partial file that reaches the disk first. On failure
// `destination` keeps what it held.
Status writeFile(const std::filesystem::path& destination, std::string_view bytes);
// Copies `source` to `destination` the same way: the copy is 0600 whatever the
// source's mode.
Status copyFile(const std::filesystem::path& source, const std::filesystem::path& destination);
// Makes `folder` 0700 as DocumentFiles::makeFolder does (outside every
// documents folder: the folder and its missing parents 0700).
bool makeFolder(const std::filesystem::path& folder);
// True when `status` is the one a write reports for a destination that a live
// owner writes: nothing was written, and the writer under way reports the outcome.
[[nodiscard]] bool isBusy(const Status& status);

// ---- The names of received files in the data folder, shared by the live
// receive and the history sync so that both name a file by one rule and never
// take a name another message's row (or an existing file) holds.

// The folder of received thumbnails, under the data folder. Its name is never
// a received file's.
inline constexpr char kThumbnailFolder[] = "thumbnails";

// The name the rule gives a received file: the storage key, with "." and the
// extension (from its file name or content type) when the key has none and the
// extension is a short alphanumeric one. Empty when the key is not in the
// strict form: nothing will be fetched for it.
std::string receivedFileName(std::string_view key, std::optional<std::string_view> extension);

// The file name a new row of `messageID` keeps: the rule's name when it is
// free (isDataNameTaken), else a new name with the same extension.
std::string ownReceivedFileName(YXDataStore& store, std::string_view messageID,
                                std::string_view key, std::optional<std::string_view> extension);

// The name the rule gives a received thumbnail: the key in the folder of
// received thumbnails, so that no key a peer picks names a media file. Empty
// when the key is not in the strict form: the row keeps no thumbnail name, and
// nothing a peer sends becomes the path the host is handed.
std::string receivedThumbnailName(std::string_view key);

// True when `name` is a path relative to the data folder made of strict keys
// only, and not the thumbnail folder itself: the form of every name a
// download may write to.
[[nodiscard]] bool isDownloadName(std::string_view name);

// Taken for `messageID`: another row names it, a file (or folder) is there
// already, or it is the thumbnail folder's name.
[[nodiscard]] bool isDataNameTaken(YXDataStore& store, std::string_view messageID,
                                   const std::string& name);

// The thumbnail name a new row of `messageID` keeps: the rule's name when it
// is free, else one in a folder of the message's own under its key; empty
// for a key the rule refuses.
std::string ownReceivedThumbnailName(YXDataStore& store, std::string_view messageID,
                                     std::string_view key);

// Whether a download of `name` (relative to the data folder) for `messageID`
// may start: the name is of the download form, no other message's row holds
// it, and no live owner writes it now. `busy` tells the last case apart: a
// download under way reports for the row; nothing is to be recorded.
[[nodiscard]] bool mayDownload(YXDataStore& store, std::string_view messageID,
                               const std::string& name, bool* busy = nullptr);

}  // namespace yx::store
