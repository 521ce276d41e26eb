// The one thread that runs every storage transfer over a libcurl multi handle.

#include "media/TransferWorker.h"

#include "platform/OpenSsl.h"
#include "store/DocumentFiles.h"

#include <yx/Log.h>

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace yx::media {
namespace {

enum Op { kStart, kPause, kResume, kCancel, kEndLife };

// Error bodies are short; a misbehaving server never makes us buffer much.
constexpr std::size_t kMaxKeptBody = 1 << 20;

// libcurl's receive and send buffer of a transfer, each (its own default for sends).
constexpr long kTransferBufferBytes = 64L * 1024;

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

bool isUploadMethod(HttpTransfer::Method m) {
    return m == HttpTransfer::Method::Put || m == HttpTransfer::Method::Post;
}

const char* methodName(HttpTransfer::Method m) {
    switch (m) {
        case HttpTransfer::Method::Get:
            return "GET";
        case HttpTransfer::Method::Put:
            return "PUT";
        case HttpTransfer::Method::Post:
            return "POST";
        case HttpTransfer::Method::Delete:
            return "DELETE";
        case HttpTransfer::Method::Head:
            return "HEAD";
    }
    return "?";
}

// The S3 error code of an XML error body ("<Code>NoSuchKey</Code>"), if any.
std::string s3ErrorCode(const std::string& body) {
    const auto open = body.find("<Code>");
    if (open == std::string::npos) return {};
    const auto from = open + 6;
    const auto close = body.find("</Code>", from);
    if (close == std::string::npos || close - from > 64) return {};
    return body.substr(from, close - from);
}

Error storageError(std::int64_t code, std::string description) {
    return Error{kStorageErrorDomain, code, std::move(description)};
}

struct Job {
    std::uint64_t id = 0;
    HttpTransfer t;
    TransferWorker::Progress progress;
    TransferWorker::Completion done;

    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {};

    // Request body: prefix, file, suffix.
    File in;
    int phase = 0;
    std::size_t offset = 0;
    std::int64_t bodySize = 0;

    // Answer. A download's partial file is made (empty) when it is queued: a
    // download queued behind others is as much asked for as a running one,
    // and one cut before its first byte leaves its mark as well.
    std::unique_ptr<store::PartialFile> partial;
    std::error_code partialError;  // why there is none
    File out;
    bool outputChecked = false;
    bool localFileError = false;
    bool tooLarge = false;
    std::int64_t written = 0;
    std::string body;
    // The answer's body ends with a last chunk (HTTP/1.1 chunked coding).
    bool chunked = false;

    std::int64_t lastNow = -1;
    bool paused = false;  // suspended: waiting, its place given up
    // The login it belongs to (0: none): it ends with that login.
    LoginLife::Generation life = 0;

    ~Job() {
        if (easy) curl_easy_cleanup(easy);
        if (headers) curl_slist_free_all(headers);
    }
};

size_t readBody(char* buffer, size_t size, size_t nitems, void* userdata) {
    auto* job = static_cast<Job*>(userdata);
    const size_t want = size * nitems;
    size_t got = 0;
    while (got < want && job->phase < 3) {
        if (job->phase == 0 || job->phase == 2) {
            const std::string& s = job->phase == 0 ? job->t.bodyPrefix : job->t.bodySuffix;
            const size_t n = std::min(want - got, s.size() - job->offset);
            std::memcpy(buffer + got, s.data() + job->offset, n);
            got += n;
            job->offset += n;
            if (job->offset == s.size()) {
                job->offset = 0;
                job->phase += job->phase == 0 && job->in ? 1 : 2;
            }
        } else {
            const size_t n = std::fread(buffer + got, 1, want - got, job->in.get());
            got += n;
            if (n == 0) {
                if (std::ferror(job->in.get())) {
                    job->localFileError = true;
                    return CURL_READFUNC_ABORT;
                }
                job->phase = 2;
            }
        }
    }
    return got;
}

// The partial file of a download (0600, whatever the umask), opened for the
// body once the answer is a 2xx.
std::FILE* openPartialFile(Job& job) {
    const int fd = job.partial ? job.partial->openForWriting() : -1;
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) ::close(fd);
    return f;
}

void removePartialFile(Job& job) {
    job.out.reset();
    job.partial.reset();
}

size_t writeBody(char* data, size_t size, size_t nmemb, void* userdata) {
    auto* job = static_cast<Job*>(userdata);
    const size_t n = size * nmemb;
    if (!job->outputChecked) {
        job->outputChecked = true;
        long status = 0;
        curl_easy_getinfo(job->easy, CURLINFO_RESPONSE_CODE, &status);
        // Only a 2xx body becomes the file; anything else is kept as the error's text.
        if (job->t.downloadTo && status >= 200 && status < 300) {
            job->out.reset(openPartialFile(*job));
            if (!job->out) {
                job->localFileError = true;
                return 0;
            }
        }
    }
    if (job->out) {
        if (job->t.maxBodyBytes &&
            job->written + static_cast<std::int64_t>(n) > *job->t.maxBodyBytes) {
            job->tooLarge = true;
            return 0;
        }
        job->written += static_cast<std::int64_t>(n);
        if (std::fwrite(data, 1, n, job->out.get()) != n) {
            job->localFileError = true;
            return 0;
        }
        return n;
    }
    if (job->body.size() < kMaxKeptBody)
        job->body.append(data, std::min(n, kMaxKeptBody - job->body.size()));
    return n;
}

// Notes whether the answer's body is chunked: a body that ends neither at an
// announced length nor at a last chunk ends where the connection happened to.
size_t onHeader(char* data, size_t size, size_t nitems, void* userdata) {
    auto* job = static_cast<Job*>(userdata);
    const size_t n = size * nitems;
    std::string line(data, n);
    std::transform(line.begin(), line.end(), line.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (line.rfind("http/", 0) == 0) job->chunked = false;  // a new answer's status line
    if (line.rfind("transfer-encoding:", 0) == 0 && line.find("chunked") != std::string::npos)
        job->chunked = true;
    return n;
}

// Why a finished GET's body is not the whole answer, or empty when it is: a
// status other than 200 (a 206 is part of a file), a body shorter than its
// announced length or than the size the caller knows, or one whose end was
// never announced (no length, not chunked, before HTTP/2). libcurl over
// OpenSSL 3 reports no error for a TLS connection closed without close_notify,
// so such an end cannot be told from a cut and counts as one.
std::string incompleteAnswer(const Job& job, long status) {
    if (status != 200) return "HTTP " + std::to_string(status) + ": not the whole file";
    curl_off_t announced = -1, received = 0;
    long version = 0;
    curl_easy_getinfo(job.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    curl_easy_getinfo(job.easy, CURLINFO_SIZE_DOWNLOAD_T, &received);
    curl_easy_getinfo(job.easy, CURLINFO_HTTP_VERSION, &version);
    if (announced >= 0 && received < announced)
        return "the answer ended after " + std::to_string(received) + " of " +
               std::to_string(announced) + " bytes";
    if (announced < 0 && !job.chunked && version < CURL_HTTP_VERSION_2_0)
        return "the answer's end was never announced";
    if (job.t.expectedBytes && received < *job.t.expectedBytes)
        return "the answer held " + std::to_string(received) + " of the file's " +
               std::to_string(*job.t.expectedBytes) + " bytes";
    return {};
}

int onProgress(void* userdata, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
               curl_off_t ulnow) {
    auto* job = static_cast<Job*>(userdata);
    if (!job->progress) return 0;
    const bool up = isUploadMethod(job->t.method);
    const curl_off_t total = up ? ultotal : dltotal;
    const curl_off_t now = up ? ulnow : dlnow;
    if (now == job->lastNow || total <= 0) return 0;
    job->lastNow = now;
    job->progress(
        TransferProgress{static_cast<double>(now) / static_cast<double>(total), now, total});
    return 0;
}

}  // namespace

struct TransferWorker::Impl {
    struct Command {
        Op op;
        std::uint64_t id;
        std::unique_ptr<Job> job;
    };

    mutable std::mutex mutex;
    std::deque<Command> commands;
    bool stopping = false;
    std::atomic<std::uint64_t> nextId{1};
    std::atomic<std::size_t> active{0};

    CURLM* multi = nullptr;
    TransferLimits limits;
    std::shared_ptr<LoginLife> life;  // guarded by mutex; set once, before transfers
    std::map<std::uint64_t, std::unique_ptr<Job>> running;  // worker thread only
    // Started but not yet handed to libcurl: the bound is ours, since over
    // HTTP/2 libcurl runs every transfer as a stream of one connection, and a
    // bound on connections then bounds nothing. Worker thread only.
    std::deque<std::unique_ptr<Job>> waiting;
    std::thread thread;

    void post(Command c) {
        {
            std::lock_guard lock(mutex);
            commands.push_back(std::move(c));
        }
        curl_multi_wakeup(multi);
    }

    void run() {
        for (;;) {
            std::deque<Command> batch;
            bool stop = false;
            {
                std::lock_guard lock(mutex);
                batch.swap(commands);
                stop = stopping;
            }
            for (auto& c : batch) handle(std::move(c));
            if (stop) {
                while (!running.empty()) cancel(running.begin()->first);
                while (!waiting.empty()) cancel(waiting.front()->id);
                return;
            }
            launchWaiting();
            int still = 0;
            curl_multi_perform(multi, &still);
            int queued = 0;
            while (CURLMsg* m = curl_multi_info_read(multi, &queued)) {
                if (m->msg != CURLMSG_DONE) continue;
                Job* job = nullptr;
                curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &job);
                const CURLcode rc = m->data.result;
                auto it = running.find(job->id);
                std::unique_ptr<Job> owned = std::move(it->second);
                running.erase(it);
                curl_multi_remove_handle(multi, owned->easy);
                finish(std::move(owned), rc, false);
            }
            launchWaiting();
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
    }

    // Whether a job's login has ended (the job was started before the end
    // was told here, or the end is still on its way).
    bool lifeEnded(const Job& job) {
        if (job.life == 0) return false;
        std::shared_ptr<LoginLife> l;
        {
            std::lock_guard lock(mutex);
            l = life;
        }
        return l && !l->isCurrent(job.life);
    }

    void handle(Command c) {
        switch (c.op) {
            case kStart:
                if (lifeEnded(*c.job)) {
                    HttpResult r;
                    r.error = storageError(kStorageErrorCancelled, "cancelled");
                    complete(*c.job, std::move(r));
                    break;
                }
                waiting.push_back(std::move(c.job));
                break;
            case kEndLife:
                endLife(c.id);
                break;
            case kPause:
                if (running.count(c.id)) setAside(c.id);
                if (Job* job = findWaiting(c.id)) job->paused = true;
                break;
            case kResume:
                if (Job* job = findWaiting(c.id)) job->paused = false;
                break;
            case kCancel:
                cancel(c.id);
                break;
        }
    }

    Job* findWaiting(std::uint64_t id) {
        for (auto& job : waiting)
            if (job->id == id) return job.get();
        return nullptr;
    }

    // A running transfer suspended: it gives up its place (and its
    // connection) and waits, in the order it was started, to start over from
    // its first byte when resumed. Its partial file stays its own meanwhile.
    void setAside(std::uint64_t id) {
        auto it = running.find(id);
        std::unique_ptr<Job> job = std::move(it->second);
        running.erase(it);
        curl_multi_remove_handle(multi, job->easy);
        curl_easy_cleanup(job->easy);
        job->easy = nullptr;
        curl_slist_free_all(job->headers);
        job->headers = nullptr;
        job->errbuf[0] = '\0';
        job->in.reset();
        job->phase = 0;
        job->offset = 0;
        job->bodySize = 0;
        job->out.reset();
        job->outputChecked = false;
        job->localFileError = false;
        job->tooLarge = false;
        job->written = 0;
        job->body.clear();
        job->chunked = false;
        job->lastNow = -1;
        job->paused = true;
        auto at = std::find_if(waiting.begin(), waiting.end(),
                               [&](const std::unique_ptr<Job>& w) { return w->id > id; });
        waiting.insert(at, std::move(job));
    }

    // Hands waiting transfers to libcurl, in the order they were started,
    // while fewer than the bound are running; a suspended one holds no place.
    void launchWaiting() {
        const auto bound = static_cast<std::size_t>(std::max(1L, limits.maxConnections));
        for (auto it = waiting.begin(); it != waiting.end() && running.size() < bound;) {
            if ((*it)->paused) {
                ++it;
                continue;
            }
            std::unique_ptr<Job> job = std::move(*it);
            it = waiting.erase(it);
            begin(std::move(job));
        }
    }

    void cancel(std::uint64_t id) {
        for (auto w = waiting.begin(); w != waiting.end(); ++w) {
            if ((*w)->id != id) continue;
            std::unique_ptr<Job> job = std::move(*w);
            waiting.erase(w);
            HttpResult r;
            r.error = storageError(kStorageErrorCancelled, "cancelled");
            complete(*job, std::move(r));
            return;
        }
        auto it = running.find(id);
        if (it == running.end()) return;
        std::unique_ptr<Job> job = std::move(it->second);
        running.erase(it);
        curl_multi_remove_handle(multi, job->easy);
        finish(std::move(job), CURLE_OK, true);
    }

    // Cancels every queued and running transfer of the login `ended` and of
    // any earlier one.
    void endLife(LoginLife::Generation ended) {
        std::vector<std::uint64_t> ids;
        for (const auto& job : waiting)
            if (job->life != 0 && job->life <= ended) ids.push_back(job->id);
        for (const auto& [id, job] : running)
            if (job->life != 0 && job->life <= ended) ids.push_back(id);
        if (!ids.empty()) YX_LOG("transfers: %zu cancelled, their login ended", ids.size());
        for (const std::uint64_t id : ids) cancel(id);
    }

    void begin(std::unique_ptr<Job> job) {
        HttpTransfer& t = job->t;
        if (t.downloadTo && !job->partial) {
            HttpResult r;
            r.error = store::isBusy(job->partialError)
                          ? storageError(kStorageErrorBusy, "downloading already")
                          : storageError(kStorageErrorLocalFile, "cannot write " +
                                                                     t.downloadTo->string() + ": " +
                                                                     job->partialError.message());
            complete(*job, std::move(r));
            return;
        }
        if (t.bodyFile) {
            job->in.reset(std::fopen(t.bodyFile->c_str(), "rb"));
            struct stat st {};
            if (!job->in || ::fstat(::fileno(job->in.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
                HttpResult r;
                r.error =
                    storageError(kStorageErrorLocalFile, "cannot read " + t.bodyFile->string());
                complete(*job, std::move(r));
                return;
            }
            job->bodySize = st.st_size;
        }
        job->bodySize += static_cast<std::int64_t>(t.bodyPrefix.size() + t.bodySuffix.size());
        if (!job->in) job->phase = t.bodyPrefix.empty() ? 2 : 0;

        CURL* e = curl_easy_init();
        job->easy = e;
        curl_easy_setopt(e, CURLOPT_URL, t.url.c_str());
        curl_easy_setopt(e, CURLOPT_PRIVATE, job.get());
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, job->errbuf);
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        // As on the service link: nothing older than TLS 1.2, whatever the
        // system's OpenSSL policy allows.
        curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        // Keys are percent-encoded by us, segment by segment; curl must not fold "..".
        curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 30L);
        // A connection dropped silently moves nothing: such a transfer fails
        // (and is retried) instead of holding its place for good. Keep-alive
        // probes notice a dead peer while nothing is sent either way.
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytesPerSecond);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.lowSpeedTime.count()));
        curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, 30L);
        curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 15L);
        // An announced length beyond the cap stops the transfer before its body.
        if (t.downloadTo && t.maxBodyBytes)
            curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE,
                             static_cast<curl_off_t>(*t.maxBodyBytes));
        // Each transfer's buffers stay below malloc's default mmap threshold
        // (128 KiB): glibc raises the threshold for good when a mapped block is
        // freed, and from then on every thread's large blocks stay in its arena
        // (kept, up to twice the new threshold each) once freed.
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kTransferBufferBytes);
        curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, kTransferBufferBytes);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, writeBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, job.get());
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, job.get());
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, job.get());
        if (t.caFile) {
            // The deployment's CA next to the system's trusted ones.
            curl_easy_setopt(e, CURLOPT_CAINFO, t.caFile->c_str());
            curl_easy_setopt(e, CURLOPT_CAPATH, "/etc/ssl/certs");
        }
        switch (t.method) {
            case HttpTransfer::Method::Get:
                break;
            case HttpTransfer::Method::Head:
                curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
                break;
            case HttpTransfer::Method::Delete:
                curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "DELETE");
                break;
            case HttpTransfer::Method::Put:
                curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
                curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE,
                                 static_cast<curl_off_t>(job->bodySize));
                break;
            case HttpTransfer::Method::Post:
                curl_easy_setopt(e, CURLOPT_POST, 1L);
                curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                                 static_cast<curl_off_t>(job->bodySize));
                break;
        }
        if (isUploadMethod(t.method)) {
            curl_easy_setopt(e, CURLOPT_READFUNCTION, readBody);
            curl_easy_setopt(e, CURLOPT_READDATA, job.get());
            // The whole body goes at once; waiting for "100 Continue" only adds a round trip.
            job->headers = curl_slist_append(job->headers, "Expect:");
        }
        for (const auto& h : t.headers) job->headers = curl_slist_append(job->headers, h.c_str());
        if (job->headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, job->headers);
        if (t.sigv4) {
            const std::string param = "aws:amz:" + t.sigv4->region + ":s3";
            curl_easy_setopt(e, CURLOPT_AWS_SIGV4, param.c_str());
            curl_easy_setopt(e, CURLOPT_USERNAME, t.sigv4->accessKey.c_str());
            curl_easy_setopt(e, CURLOPT_PASSWORD, t.sigv4->secret.c_str());
        }
        YX_LOG("transfer %llu: %s %s", static_cast<unsigned long long>(job->id),
               methodName(t.method), t.logUrl.c_str());
        const std::uint64_t id = job->id;
        curl_multi_add_handle(multi, e);
        running.emplace(id, std::move(job));
    }

    void finish(std::unique_ptr<Job> job, CURLcode rc, bool cancelled) {
        HttpResult r;
        curl_easy_getinfo(job->easy, CURLINFO_RESPONSE_CODE, &r.status);
        if (cancelled) {
            r.error = storageError(kStorageErrorCancelled, "cancelled");
        } else if (job->tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
            r.error = storageError(
                kStorageErrorTooLarge,
                "more than " + std::to_string(job->t.maxBodyBytes.value_or(0)) + " bytes");
        } else if (job->localFileError) {
            r.error = storageError(kStorageErrorLocalFile, "local file error");
        } else if (rc != CURLE_OK) {
            r.error = storageError(kStorageErrorTransport,
                                   job->errbuf[0] ? job->errbuf : curl_easy_strerror(rc));
        } else if (r.status < 200 || r.status >= 300) {
            const std::string code = s3ErrorCode(job->body);
            r.error = storageError(
                r.status, "HTTP " + std::to_string(r.status) + (code.empty() ? "" : " " + code));
        } else if (job->t.method == HttpTransfer::Method::Get) {
            // Whoever asked, a file (or a body) is whole or it is an error.
            if (const std::string why = incompleteAnswer(*job, r.status); !why.empty())
                r.error = storageError(r.status != 200 ? r.status : kStorageErrorTransport, why);
        }
        if (job->t.downloadTo) {
            if (!r.error) {
                if (!job->out) job->out.reset(openPartialFile(*job));
                const bool flushed = job->out && std::fflush(job->out.get()) == 0 &&
                                     ::fsync(::fileno(job->out.get())) == 0;
                const bool closed = job->out && std::fclose(job->out.release()) == 0;
                std::error_code ec;
                if (flushed && closed) ec = job->partial->commit();
                if (!flushed || !closed || ec)
                    r.error = storageError(kStorageErrorLocalFile,
                                           "cannot write " + job->t.downloadTo->string());
            }
            if (r.error) removePartialFile(*job);
        } else {
            r.body = std::move(job->body);
        }
        if (r.error) {
            YX_LOG("transfer %llu failed: %s (%s)", static_cast<unsigned long long>(job->id),
                   r.error->description.c_str(), job->t.logUrl.c_str());
        } else if (job->progress) {
            // The last report always says "all of it", whatever curl reported last.
            const std::int64_t total = job->lastNow > 0 ? job->lastNow : job->bodySize;
            job->progress(TransferProgress{1.0, total, total});
        }
        complete(*job, std::move(r));
    }

    // Transfers queued but never begun still complete once.
    void drainQueued() {
        std::deque<Command> left;
        {
            std::lock_guard lock(mutex);
            left.swap(commands);
        }
        for (auto& c : left) {
            if (c.op == kStart && c.job) {
                HttpResult r;
                r.error = storageError(kStorageErrorCancelled, "cancelled");
                complete(*c.job, std::move(r));
            }
        }
    }

    ~Impl() {
        if (multi) curl_multi_cleanup(multi);
    }

    void complete(Job& job, HttpResult r) {
        // Whatever ended a download without its file, never begun ones included.
        if (r.error) removePartialFile(job);
        auto done = std::move(job.done);
        // Counted until its completion has run, so that no count reads zero
        // while a completion is still on its way to its caller (nor between
        // two transfers of which the first starts the second).
        if (done) done(std::move(r));
        active.fetch_sub(1);
    }
};

void TransferHandle::suspend() {
    if (auto w = worker_.lock()) w->command(id_, kPause);
}
void TransferHandle::resume() {
    if (auto w = worker_.lock()) w->command(id_, kResume);
}
void TransferHandle::cancel() {
    if (auto w = worker_.lock()) w->command(id_, kCancel);
}

TransferWorker::TransferWorker() : impl_(std::make_shared<Impl>()) {}

std::shared_ptr<TransferWorker> TransferWorker::create(TransferLimits limits) {
    static std::once_flag once;
    std::call_once(once, [] {
        yx::platform::initOpenSsl();  // before libcurl starts OpenSSL its own way
        curl_global_init(CURL_GLOBAL_DEFAULT);
    });
    std::shared_ptr<TransferWorker> w(new TransferWorker());
    w->impl_->multi = curl_multi_init();
    w->impl_->limits = limits;
    // A login may ask for every failed and pending file at once: a handful
    // moves, the rest queue inside libcurl.
    curl_multi_setopt(w->impl_->multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, limits.maxConnections);
    std::shared_ptr<Impl> impl = w->impl_;
    impl->thread = std::thread([impl] {
        impl->run();
        impl->drainQueued();
    });
    return w;
}

std::shared_ptr<TransferWorker> TransferWorker::shared() {
    static auto* worker = new std::shared_ptr<TransferWorker>(create());
    return *worker;
}

TransferWorker::~TransferWorker() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    curl_multi_wakeup(impl_->multi);
    // The last owner may be a completion running on the worker thread itself:
    // the thread then finishes on its own, keeping the state it uses alive.
    if (impl_->thread.get_id() == std::this_thread::get_id())
        impl_->thread.detach();
    else if (impl_->thread.joinable())
        impl_->thread.join();
}

std::shared_ptr<TransferHandle> TransferWorker::start(HttpTransfer transfer, Progress progress,
                                                      Completion done) {
    auto job = std::make_unique<Job>();
    job->id = impl_->nextId.fetch_add(1);
    job->t = std::move(transfer);
    job->progress = std::move(progress);
    job->done = std::move(done);
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->life) job->life = impl_->life->current();
    }
    if (job->t.downloadTo) job->partial = store::beginWrite(*job->t.downloadTo, job->partialError);
    const std::uint64_t id = job->id;
    impl_->active.fetch_add(1);
    impl_->post(Impl::Command{kStart, id, std::move(job)});
    return std::shared_ptr<TransferHandle>(new TransferHandle(weak_from_this(), id));
}

std::size_t TransferWorker::activeCount() const {
    return impl_->active.load();
}

void TransferWorker::followLife(std::shared_ptr<LoginLife> life) {
    if (!life) return;
    std::weak_ptr<Impl> weak = impl_;
    lifeEnds_ = life->onEnd([weak](LoginLife::Generation ended, LifeEnd) {
        if (auto impl = weak.lock()) impl->post(Impl::Command{kEndLife, ended, nullptr});
    });
    std::lock_guard lock(impl_->mutex);
    impl_->life = std::move(life);
}

void TransferWorker::command(std::uint64_t id, int op) {
    impl_->post(Impl::Command{static_cast<Op>(op), id, nullptr});
}

}  // namespace yx::media
