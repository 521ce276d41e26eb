// The files below the documents folder: folders and modes, partial files and
// their owners' locks, the sweep. The names received files take are in
// DocumentFiles+Names.cpp.

#include "store/DocumentFiles.h"

#include <yx/Log.h>
#include <yx/Platform.h>

#include "config/PrivateFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

namespace fs = std::filesystem;

namespace yx::store {

namespace {

constexpr char kOwnersFolder[] = ".owners";
// Held (exclusively, briefly) around a claim, so that two processes cannot
// both find a destination free and both begin it.
constexpr char kClaimsFile[] = ".claims";
// A lock file is made under this prefix, locked, then renamed into place: a
// sweep never finds an owner's lock unlocked while the owner lives.
constexpr char kNewLockPrefix[] = ".new-";
constexpr char kPartialMark[] = ".part-";
constexpr std::size_t kIdLength = 32;

Status errc(std::errc e) {
    return osFailure(std::make_error_code(e));
}

bool isOwnerId(std::string_view s) {
    return s.size() == kIdLength && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// "<pid>-<count>": the partial files of versions that named them by the pid.
bool isPidName(std::string_view s) {
    const auto dash = s.find('-');
    const auto digits = [](std::string_view t) {
        return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
    };
    return dash != std::string_view::npos && digits(s.substr(0, dash)) &&
           digits(s.substr(dash + 1));
}

std::string newOwnerId() {
    std::string id;
    for (char c : platform::newUuid())
        if (std::isxdigit(static_cast<unsigned char>(c)))
            id += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return id;
}

fs::path partialName(const fs::path& destination, std::string_view id) {
    fs::path p = destination;
    p += kPartialMark;
    p += std::string(id);
    return p;
}

// True when `path` is `folder` or lies below it (both as written, made normal).
bool isWithin(const fs::path& path, const fs::path& folder) {
    const fs::path p = path.lexically_normal();
    const fs::path f = folder.lexically_normal();
    auto pi = p.begin();
    for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
        if (fi->empty() && std::next(fi) == f.end()) break;  // a trailing separator
        if (pi == p.end() || *pi != *fi) return false;
    }
    return true;
}

// The owners of this process, one per documents folder (never destroyed).
struct Registry {
    std::mutex mutex;
    std::map<std::string, DocumentFiles*> owners;  // by normal folder path
};
Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

// The exclusive lock of the claims file, for one claim. Another process holds
// it for a few system calls at most; one that was stopped while holding it
// must not stop this one for good: past a bound the claim goes on without it
// (at worst a file is then fetched twice).
class ClaimsLock {
  public:
    explicit ClaimsLock(const fs::path& file)
        : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        if (fd_ < 0) return;
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) return;
            if (std::chrono::steady_clock::now() >= bound) {
                YX_LOG("::VUDEVE:: %s stays locked: claiming without it", file.c_str());
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~ClaimsLock() {
        if (fd_ >= 0) ::close(fd_);  // the lock goes with it
    }
    ClaimsLock(const ClaimsLock&) = delete;
    ClaimsLock& operator=(const ClaimsLock&) = delete;

  private:
    int fd_;
};

Status writeAll(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return lastOsFailure();
        if (n == 0) return errc(std::errc::io_error);
        done += static_cast<std::size_t>(n);
    }
    return Status();
}

// Makes the partial file, new and 0600 (the umask may have taken the owner's
// bits too). One that is there already is another write's: busy.
Result<std::unique_ptr<PartialFile>> createPartial(const fs::path& partial,
                                                   const fs::path& destination) {
    const int fd =
        ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno == EEXIST ? errc(std::errc::device_or_resource_busy) : lastOsFailure();
    Status narrowed = ::fchmod(fd, 0600) == 0 ? Status() : lastOsFailure();
    ::close(fd);
    auto file = std::make_unique<PartialFile>(partial, destination);
    if (!narrowed.ok()) return narrowed;  // and the file goes
    return file;
}

// Fills the partial file from `fill(fd)`, makes it reach the disk and commits it.
template <typename Fill>
Status writeThrough(const fs::path& destination, Fill fill) {
    // Outside every documents folder the missing folders are made too (the
    // owner of a documents folder makes its own).
    struct stat st {};
    const fs::path folder = destination.parent_path();
    if (!DocumentFiles::holding(destination) && !folder.empty() &&
        ::stat(folder.c_str(), &st) != 0 && !makePrivateFolder(folder))
        return lastOsFailure();
    Result<std::unique_ptr<PartialFile>> partial = beginWrite(destination);
    if (!partial.ok()) return partial.status();
    const int fd = (*partial)->openForWriting();
    if (fd < 0) return lastOsFailure();
    Status written = fill(fd);
    if (written.ok() && ::fsync(fd) != 0) written = lastOsFailure();
    if (::close(fd) != 0 && written.ok()) written = lastOsFailure();
    if (!written.ok()) return written;  // the partial file goes with `partial`
    return (*partial)->commit();
}

}  // namespace

// ---------------------------------------------------------------- partial files

PartialFile::PartialFile(fs::path partial, fs::path destination)
    : partial_(std::move(partial)), destination_(std::move(destination)) {}

PartialFile::~PartialFile() {
    if (!committed_) ::unlink(partial_.c_str());
}

int PartialFile::openForWriting() const {
    // Never created here: a partial file that is gone is no longer this write's.
    return ::open(partial_.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
}

Status PartialFile::commit() {
    // A writer that made the file again (libvips does) gave it the umask's mode.
    if (::chmod(partial_.c_str(), 0600) != 0 || ::rename(partial_.c_str(), destination_.c_str()))
        return lastOsFailure();  // the destructor removes the partial file
    committed_ = true;
    return Status();
}

// ---------------------------------------------------------------- the owner

struct DocumentFiles::Lock {
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    ~Lock() {
        if (fd >= 0) ::close(fd);
    }
};

DocumentFiles::DocumentFiles(fs::path documents)
    : documents_(std::move(documents)), owners_(documents_ / kOwnersFolder), id_(newOwnerId()) {}

// Only separate owners go (the registered ones live as long as the process),
// as a process ends: the lock is let go and its file stays, for a sweep to
// find the owner gone.
DocumentFiles::~DocumentFiles() = default;

DocumentFiles& DocumentFiles::of(const fs::path& documents) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    DocumentFiles*& owner = r.owners[documents.lexically_normal().string()];
    if (!owner) owner = new DocumentFiles(documents.lexically_normal());
    return *owner;
}

DocumentFiles* DocumentFiles::holding(const fs::path& path) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    DocumentFiles* best = nullptr;
    for (const auto& [folder, owner] : r.owners)
        if (isWithin(path, owner->documents()) &&
            (!best || owner->documents().native().size() > best->documents().native().size()))
            best = owner;
    return best;
}

std::unique_ptr<DocumentFiles> DocumentFiles::separateOwner(const fs::path& documents) {
    std::unique_ptr<DocumentFiles> owner(new DocumentFiles(documents.lexically_normal()));
    std::lock_guard lock(owner->mutex_);
    (void)owner->ensureLock();
    return owner;
}

fs::path DocumentFiles::data() const {
    return documents_ / kDataFolder;
}
fs::path DocumentFiles::thumbnails() const {
    return data() / kThumbnailFolder;
}
fs::path DocumentFiles::profile() const {
    return documents_ / kProfileFolder;
}
fs::path DocumentFiles::recordings() const {
    return documents_ / kRecordingsFolder;
}
fs::path DocumentFiles::wallpapers() const {
    return documents_ / kWallpaperFolder;
}

bool DocumentFiles::ensureLock() {
    const fs::path file = owners_ / id_;
    if (lock_) {
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0 && st.st_dev == lock_->device &&
            st.st_ino == lock_->inode)
            return true;
        lock_.reset();  // the folder was emptied under us: the lock is made again
    }
    if (!makeFolder(owners_)) return false;
    const fs::path fresh = owners_ / (kNewLockPrefix + id_);
    auto lock = std::make_unique<Lock>();
    lock->fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock->fd < 0) return false;
    struct stat st {};
    // A sweep that caught the file before the lock removes it: then the rename fails.
    if (::fchmod(lock->fd, 0600) != 0 || ::flock(lock->fd, LOCK_EX | LOCK_NB) != 0 ||
        ::fstat(lock->fd, &st) != 0 || ::rename(fresh.c_str(), file.c_str()) != 0) {
        const int saved = errno;
        ::unlink(fresh.c_str());
        errno = saved;
        return false;
    }
    lock->device = st.st_dev;
    lock->inode = st.st_ino;
    lock_ = std::move(lock);
    return true;
}

bool DocumentFiles::isLive(const std::string& id) {
    if (id == id_) return true;
    const int fd = ::open((owners_ / id).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // Without its lock file the owner is gone; anything else unclear counts as live.
    if (fd < 0) return errno != ENOENT;
    // A shared probe, so that two sweeps probing one gone owner do not take
    // each other for it; any failure counts as live.
    const bool live = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    ::close(fd);
    return live;
}

std::vector<std::string> DocumentFiles::ownerIds() const {
    std::vector<std::string> ids;
    std::error_code ec;
    for (fs::directory_iterator it(owners_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (isOwnerId(name)) ids.push_back(name);
    }
    return ids;
}

// ---------------------------------------------------------------- folders and files

bool DocumentFiles::makeFolder(const fs::path& folder) const {
    if (!isWithin(folder, documents_)) return false;
    // The documents folder may be the host's: made if missing, never narrowed.
    if (!makePrivateFolder(documents_, ExistingFolder::Keep)) return false;
    fs::path level = documents_;
    for (const auto& part : folder.lexically_normal().lexically_relative(documents_)) {
        if (part.empty() || part == ".") continue;
        level /= part;
        if (!makePrivateFolder(level)) return false;
    }
    return true;
}

Result<std::unique_ptr<PartialFile>> DocumentFiles::beginWrite(const fs::path& destination) {
    if (!isWithin(destination.parent_path(), documents_) || !destination.has_filename())
        return errc(std::errc::invalid_argument);
    std::lock_guard lock(mutex_);
    if (!ensureLock() || !makeFolder(destination.parent_path())) return lastOsFailure();
    ClaimsLock claims(owners_ / kClaimsFile);
    for (const std::string& id : ownerIds()) {
        const fs::path other = partialName(destination, id);
        struct stat st {};
        if (::lstat(other.c_str(), &st) != 0) continue;
        if (isLive(id)) return errc(std::errc::device_or_resource_busy);
        ::unlink(other.c_str());  // its owner is gone: the write was cut
    }
    return createPartial(partialName(destination, id_), destination);
}

bool DocumentFiles::isBeingWritten(const fs::path& destination) {
    std::lock_guard lock(mutex_);
    for (const std::string& id : ownerIds()) {
        struct stat st {};
        if (::lstat(partialName(destination, id).c_str(), &st) == 0 && isLive(id)) return true;
    }
    return false;
}

int DocumentFiles::openInPlace(const fs::path& path, int flags) const {
    return openPrivateFile(path, flags);
}

bool DocumentFiles::narrowFile(const fs::path& path) const {
    return narrowToPrivate(path);
}

// ---------------------------------------------------------------- the sweep

bool DocumentFiles::removeAccountFiles() {
    std::lock_guard lock(mutex_);
    bool all = true;
    for (const fs::path& folder : {data(), profile(), recordings(), wallpapers()}) {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code removeError;
            fs::remove_all(it->path(), removeError);
            if (removeError) {
                all = false;
                YX_LOG("::VUDEVE:: ERROR: %s not removed: %s", it->path().c_str(),
                       removeError.message().c_str());
            }
        }
        if (ec && ec != std::errc::no_such_file_or_directory) {
            all = false;
            YX_LOG("::VUDEVE:: ERROR: %s not read: %s", folder.c_str(), ec.message().c_str());
        }
    }
    return all;
}

std::size_t DocumentFiles::sweep() {
    std::lock_guard lock(mutex_);
    (void)ensureLock();
    std::set<std::string> gone;
    std::error_code ec;
    for (fs::directory_iterator it(owners_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (isOwnerId(name) && !isLive(name)) gone.insert(name);
        // A lock made but never put in place (its process ended at once).
        if (name.rfind(kNewLockPrefix, 0) == 0 && name != kNewLockPrefix + id_) {
            const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(it->path().c_str());
            if (fd >= 0) ::close(fd);
        }
    }
    if (swept_ && gone.empty()) return 0;
    const std::size_t removed = walkAndRemove(gone);
    // Their partial files are gone: so go their locks.
    for (const std::string& id : gone) ::unlink((owners_ / id).c_str());
    swept_ = true;
    return removed;
}

std::size_t DocumentFiles::walkAndRemove(const std::set<std::string>& gone) {
    std::map<std::string, bool> live;  // the verdicts of this walk
    std::vector<fs::path> stale;
    for (const fs::path& folder : {data(), profile(), recordings(), wallpapers()}) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
             it.increment(ec)) {
            std::error_code typeError;
            if (!it->is_regular_file(typeError) || it->is_symlink(typeError)) continue;
            const std::string name = it->path().filename().string();
            const auto at = name.rfind(kPartialMark);
            if (at == std::string::npos || at == 0) continue;
            const std::string owner = name.substr(at + std::strlen(kPartialMark));
            bool remove = isPidName(owner);
            if (isOwnerId(owner) && owner != id_) {
                auto [verdict, fresh] = live.try_emplace(owner, false);
                if (fresh) verdict->second = !gone.count(owner) && isLive(owner);
                remove = !verdict->second;
            }
            if (remove) stale.push_back(it->path());
        }
    }
    std::size_t removed = 0;
    for (const fs::path& partial : stale) {
        if (::unlink(partial.c_str()) != 0) continue;
        ++removed;
        const std::string name = partial.filename().string();
        cut_.insert(
            (partial.parent_path() / name.substr(0, name.rfind(kPartialMark))).lexically_normal());
        YX_LOG("::VUDEVE:: removed the partial file of a cut write: %s",
               partial.filename().c_str());
    }
    return removed;
}

bool DocumentFiles::takeCut(const fs::path& destination) {
    std::lock_guard lock(mutex_);
    return cut_.erase(destination.lexically_normal()) != 0;
}

// ---------------------------------------------------------------- any path

Result<std::unique_ptr<PartialFile>> beginWrite(const fs::path& destination) {
    if (DocumentFiles* owner = DocumentFiles::holding(destination))
        return owner->beginWrite(destination);
    // A folder of the host's: a private partial file named for this process,
    // which nothing sweeps, in the folder as it is.
    static const std::string process = newOwnerId();
    return createPartial(partialName(destination, process), destination);
}

Status writeFile(const fs::path& destination, std::string_view bytes) {
    return writeThrough(destination,
                        [bytes](int fd) { return writeAll(fd, bytes.data(), bytes.size()); });
}

Status copyFile(const fs::path& source, const fs::path& destination) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return lastOsFailure();
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        Status refused = S_ISREG(st.st_mode) ? lastOsFailure() : errc(std::errc::invalid_argument);
        ::close(in);
        return refused;
    }
    Status copied = writeThrough(destination, [in](int out) {
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(in, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return lastOsFailure();
            if (n == 0) return Status();
            YX_RETURN_IF_ERROR(writeAll(out, buffer, static_cast<std::size_t>(n)));
        }
    });
    ::close(in);
    return copied;
}

bool makeFolder(const fs::path& folder) {
    if (DocumentFiles* owner = DocumentFiles::holding(folder)) return owner->makeFolder(folder);
    return makePrivateFolder(folder);
}

bool isBusy(const Status& status) {
    return !status.ok() && status.error().domain == kPosixErrorDomain &&
           status.error().code == static_cast<int>(std::errc::device_or_resource_busy);
}

}  // namespace yx::store
