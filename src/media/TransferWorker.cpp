// The one thread that runs every storage transfer through the HTTP module.

#include "media/TransferWorker.h"

#include "platform/HttpModule.h"
#include "platform/Status.h"
#include "store/DocumentFiles.h"

#include <yx/Log.h>

#include <fcntl.h>
#include <pthread.h>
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
#include <optional>
#include <thread>
#include <vector>

namespace yx::media {
namespace {

enum Op { kStart, kPause, kResume, kCancel, kEndLife };

// Error bodies are short; a misbehaving server never makes us buffer much.
constexpr std::size_t kMaxKeptBody = 1 << 20;

// The receive and send buffer of a transfer, each (libcurl's own default for sends).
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

struct Job;
std::size_t readBody(Job& job, char* buffer, std::size_t want);
bool writeBody(Job& job, long status, std::string_view data);
void onHeader(Job& job, std::string_view data);
void onProgress(Job& job, std::int64_t dltotal, std::int64_t dlnow, std::int64_t ultotal,
                std::int64_t ulnow);

struct Job {
    std::uint64_t id = 0;
    HttpTransfer t;
    TransferWorker::Progress progress;
    TransferWorker::Completion done;

    // Request body: prefix, file, suffix.
    File in;
    int phase = 0;
    std::size_t offset = 0;
    std::int64_t bodySize = 0;

    // Answer. A download's partial file is made (empty) when it is queued: a
    // download queued behind others is as much asked for as a running one,
    // and one cut before its first byte leaves its mark as well.
    std::unique_ptr<store::PartialFile> partial;
    Status partialError;  // why there is none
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

    // What the HTTP stack hands this transfer.
    struct Events final : platform::HttpEvents {
        explicit Events(Job& j) : job(j) {}
        Job& job;
        std::size_t readBody(char* buffer, std::size_t size) override {
            return media::readBody(job, buffer, size);
        }
        void header(std::string_view line) override { onHeader(job, line); }
        bool body(long status, std::string_view data) override {
            return writeBody(job, status, data);
        }
        void progress(std::int64_t downTotal, std::int64_t downNow, std::int64_t upTotal,
                      std::int64_t upNow) override {
            onProgress(job, downTotal, downNow, upTotal, upNow);
        }
    } events{*this};
};

std::size_t readBody(Job& j, char* buffer, std::size_t want) {
    Job* job = &j;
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
                    return platform::HttpEvents::kAbort;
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

bool writeBody(Job& j, long status, std::string_view bytes) {
    Job* job = &j;
    const char* data = bytes.data();
    const size_t n = bytes.size();
    if (!job->outputChecked) {
        job->outputChecked = true;
        // Only a 2xx body becomes the file; anything else is kept as the error's text.
        if (job->t.downloadTo && status >= 200 && status < 300) {
            job->out.reset(openPartialFile(*job));
            if (!job->out) {
                job->localFileError = true;
                return false;
            }
        }
    }
    if (job->out) {
        if (job->t.maxBodyBytes &&
            job->written + static_cast<std::int64_t>(n) > *job->t.maxBodyBytes) {
            job->tooLarge = true;
            return false;
        }
        job->written += static_cast<std::int64_t>(n);
        if (std::fwrite(data, 1, n, job->out.get()) != n) {
            job->localFileError = true;
            return false;
        }
        return true;
    }
    if (job->body.size() < kMaxKeptBody)
        job->body.append(data, std::min(n, kMaxKeptBody - job->body.size()));
    return true;
}

// Notes whether the answer's body is chunked: a body that ends neither at an
// announced length nor at a last chunk ends where the connection happened to.
void onHeader(Job& j, std::string_view data) {
    Job* job = &j;
    std::string line(data);
    std::transform(line.begin(), line.end(), line.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (line.rfind("http/", 0) == 0) job->chunked = false;  // a new answer's status line
    if (line.rfind("transfer-encoding:", 0) == 0 && line.find("chunked") != std::string::npos)
        job->chunked = true;
}

// Why a finished GET's body is not the whole answer, or empty when it is: a
// status other than 200 (a 206 is part of a file), a body shorter than its
// announced length or than the size the caller knows, or one whose end was
// never announced (no length, not chunked, before HTTP/2). libcurl over
// OpenSSL 3 reports no error for a TLS connection closed without close_notify,
// so such an end cannot be told from a cut and counts as one.
std::string incompleteAnswer(const Job& job, const platform::HttpOutcome& o) {
    const long status = o.status;
    if (status != 200) return "HTTP " + std::to_string(status) + ": not the whole file";
    const std::int64_t announced = o.announcedBytes, received = o.receivedBytes;
    if (announced >= 0 && received < announced)
        return "the answer ended after " + std::to_string(received) + " of " +
               std::to_string(announced) + " bytes";
    if (announced < 0 && !job.chunked && !o.http2) return "the answer's end was never announced";
    if (job.t.expectedBytes && received < *job.t.expectedBytes)
        return "the answer held " + std::to_string(received) + " of the file's " +
               std::to_string(*job.t.expectedBytes) + " bytes";
    return {};
}

void onProgress(Job& j, std::int64_t dltotal, std::int64_t dlnow, std::int64_t ultotal,
                std::int64_t ulnow) {
    Job* job = &j;
    if (!job->progress) return;
    const bool up = isUploadMethod(job->t.method);
    const std::int64_t total = up ? ultotal : dltotal;
    const std::int64_t now = up ? ulnow : dlnow;
    if (now == job->lastNow || total <= 0) return;
    job->lastNow = now;
    job->progress(
        TransferProgress{static_cast<double>(now) / static_cast<double>(total), now, total});
}

// A download's partial file is made when it is queued: without one, the
// transfer ends before it begins, with why there is none.
Status missingPartialFile(const Job& job) {
    const HttpTransfer& t = job.t;
    if (!t.downloadTo || job.partial) return {};
    return store::isBusy(job.partialError)
               ? storageError(kStorageErrorBusy, "downloading already")
               : storageError(kStorageErrorLocalFile, "cannot write " + t.downloadTo->string() +
                                                          ": " + job.partialError.message());
}

// Opens the request body's file and sizes the whole body (prefix, file,
// suffix); the error when the file does not read as a regular file.
Status openBody(Job& job) {
    const HttpTransfer& t = job.t;
    if (t.bodyFile) {
        job.in.reset(std::fopen(t.bodyFile->c_str(), "rb"));
        struct stat st {};
        if (!job.in || ::fstat(::fileno(job.in.get()), &st) != 0 || !S_ISREG(st.st_mode))
            return storageError(kStorageErrorLocalFile, "cannot read " + t.bodyFile->string());
        job.bodySize = st.st_size;
    }
    job.bodySize += static_cast<std::int64_t>(t.bodyPrefix.size() + t.bodySuffix.size());
    if (!job.in) job.phase = t.bodyPrefix.empty() ? 2 : 0;
    return {};
}

platform::HttpRequest::Method requestMethod(HttpTransfer::Method m) {
    switch (m) {
        case HttpTransfer::Method::Get:
            return platform::HttpRequest::Method::Get;
        case HttpTransfer::Method::Head:
            return platform::HttpRequest::Method::Head;
        case HttpTransfer::Method::Delete:
            return platform::HttpRequest::Method::Delete;
        case HttpTransfer::Method::Put:
            return platform::HttpRequest::Method::Put;
        case HttpTransfer::Method::Post:
            return platform::HttpRequest::Method::Post;
    }
    return platform::HttpRequest::Method::Get;  // not reached: every method is listed
}

// What the HTTP stack is asked for a job whose body is ready.
platform::HttpRequest requestFor(const Job& job, const TransferLimits& limits) {
    const HttpTransfer& t = job.t;
    platform::HttpRequest request;
    request.url = t.url;
    // Keys are percent-encoded by us, segment by segment; the stack must not fold "..".
    request.pathAsIs = true;
    request.connectTimeoutSeconds = 30;
    // A connection dropped silently moves nothing: such a transfer fails (and
    // is retried) instead of holding its place for good. Keep-alive probes
    // notice a dead peer while nothing is sent either way.
    request.lowSpeedBytesPerSecond = limits.lowSpeedBytesPerSecond;
    request.lowSpeedSeconds = static_cast<long>(limits.lowSpeedTime.count());
    request.keepAliveIdleSeconds = 30;
    request.keepAliveIntervalSeconds = 15;
    // An announced length beyond the cap stops the transfer before its body.
    if (t.downloadTo && t.maxBodyBytes) request.maxBodyBytes = *t.maxBodyBytes;
    // Each transfer's buffers stay below malloc's default mmap threshold
    // (128 KiB): glibc raises the threshold for good when a mapped block is
    // freed, and from then on every thread's large blocks stay in its arena
    // (kept, up to twice the new threshold each) once freed.
    request.bufferBytes = kTransferBufferBytes;
    // The deployment's CA next to the system's trusted ones.
    if (t.caFile) request.caFile = t.caFile->string();
    request.method = requestMethod(t.method);
    request.bodyBytes = job.bodySize;
    // The whole body goes at once; waiting for "100 Continue" only adds a round trip.
    if (isUploadMethod(t.method)) request.headers.emplace_back("Expect:");
    request.headers.insert(request.headers.end(), t.headers.begin(), t.headers.end());
    if (t.sigv4) {
        request.sigv4AccessKey = t.sigv4->accessKey;
        request.sigv4Secret = t.sigv4->secret;
        request.sigv4Region = t.sigv4->region;
    }
    return request;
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

    // Opens the HTTP stack, on the worker thread when the first transfer begins.
    std::function<platform::HttpStack*()> openStack;
    bool stackOpened = false;                          // worker thread only
    std::unique_ptr<platform::HttpRequests> requests;  // null until then, or without the module
    platform::HttpRequests* wakeable = nullptr;        // guarded by mutex: requests, once made
    std::condition_variable ready;                     // what wakes the worker until then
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
        wake();
    }

    void wake() {
        platform::HttpRequests* r = nullptr;
        {
            std::lock_guard lock(mutex);
            r = wakeable;
        }
        if (r)
            r->wake();
        else
            ready.notify_one();
    }

    // The requests of the HTTP module, opened with the first transfer that
    // begins; null (the module's failure logged once) without the module.
    platform::HttpRequests* httpRequests() {
        if (!stackOpened) {
            stackOpened = true;
            if (platform::HttpStack* stack = openStack ? openStack() : nullptr) {
                requests = stack->newRequests(limits.maxConnections);
                std::lock_guard lock(mutex);
                wakeable = requests.get();
            }
        }
        return requests.get();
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
            if (!requests) {
                // Nothing has begun yet (or nothing can): only a command wakes.
                std::unique_lock lock(mutex);
                ready.wait(lock, [this] { return !commands.empty() || stopping; });
                continue;
            }
            for (auto& ended : requests->run()) {
                auto it = running.find(static_cast<Job::Events*>(ended.events)->job.id);
                std::unique_ptr<Job> owned = std::move(it->second);
                running.erase(it);
                finish(std::move(owned), ended.outcome, false);
            }
            launchWaiting();
            requests->wait(1000);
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
        requests->remove(&job->events);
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

    // Hands waiting transfers to the HTTP stack, in the order they were started,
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
        const platform::HttpOutcome stopped = requests->remove(&job->events);
        finish(std::move(job), stopped, true);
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
        Status ready = missingPartialFile(*job);
        if (ready.ok()) ready = openBody(*job);
        if (!ready.ok()) return completeWithError(*job, ready.error());
        platform::HttpRequests* http = httpRequests();
        if (!http) {
            return completeWithError(
                *job, storageError(kStorageErrorTransport, "the HTTP module is not loaded"));
        }
        const platform::HttpRequest request = requestFor(*job, limits);
        YX_LOG("transfer %llu: %s %s", static_cast<unsigned long long>(job->id),
               methodName(job->t.method), job->t.logUrl.c_str());
        const std::uint64_t id = job->id;
        http->add(request, &job->events);
        running.emplace(id, std::move(job));
    }

    void completeWithError(Job& job, Error error) {
        HttpResult r;
        r.error = std::move(error);
        complete(job, std::move(r));
    }

    void finish(std::unique_ptr<Job> job, const platform::HttpOutcome& outcome, bool cancelled) {
        using End = platform::HttpOutcome::End;
        HttpResult r;
        r.status = outcome.status;
        if (cancelled) {
            r.error = storageError(kStorageErrorCancelled, "cancelled");
        } else if (job->tooLarge || outcome.end == End::TooLarge) {
            r.error = storageError(
                kStorageErrorTooLarge,
                "more than " + std::to_string(job->t.maxBodyBytes.value_or(0)) + " bytes");
        } else if (job->localFileError) {
            r.error = storageError(kStorageErrorLocalFile, "local file error");
        } else if (outcome.end != End::Answered) {
            r.error = storageError(kStorageErrorTransport, outcome.error);
        } else if (r.status < 200 || r.status >= 300) {
            const std::string code = s3ErrorCode(job->body);
            r.error = storageError(
                r.status, "HTTP " + std::to_string(r.status) + (code.empty() ? "" : " " + code));
        } else if (job->t.method == HttpTransfer::Method::Get) {
            // Whoever asked, a file (or a body) is whole or it is an error.
            if (const std::string why = incompleteAnswer(*job, outcome); !why.empty())
                r.error = storageError(r.status != 200 ? r.status : kStorageErrorTransport, why);
        }
        if (job->t.downloadTo) {
            if (r.error.ok()) {
                if (!job->out) job->out.reset(openPartialFile(*job));
                const bool flushed = job->out && std::fflush(job->out.get()) == 0 &&
                                     ::fsync(::fileno(job->out.get())) == 0;
                const bool closed = job->out && std::fclose(job->out.release()) == 0;
                const Status committed = flushed && closed ? job->partial->commit() : Status();
                if (!flushed || !closed || !committed.ok())
                    r.error = storageError(kStorageErrorLocalFile,
                                           "cannot write " + job->t.downloadTo->string());
            }
            if (!r.error.ok()) removePartialFile(*job);
        } else {
            r.body = std::move(job->body);
        }
        if (!r.error.ok()) {
            YX_LOG("transfer %llu failed: %s (%s)", static_cast<unsigned long long>(job->id),
                   r.error.message().c_str(), job->t.logUrl.c_str());
        } else if (job->progress) {
            // The last report always says "all of it", whatever the stack reported last.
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

    void complete(Job& job, HttpResult r) {
        // Whatever ended a download without its file, never begun ones included.
        if (!r.error.ok()) removePartialFile(job);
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

std::shared_ptr<TransferWorker> TransferWorker::create(
    TransferLimits limits, std::function<platform::HttpStack*()> openStack) {
    std::shared_ptr<TransferWorker> w(new TransferWorker());
    w->impl_->limits = limits;
    // The HTTP module (libcurl and its tree) opens when the first transfer
    // begins, not when the worker starts with the client.
    w->impl_->openStack = openStack ? std::move(openStack) : &platform::httpStack;
    std::shared_ptr<Impl> impl = w->impl_;
    impl->thread = std::thread([impl] {
        impl->run();
        impl->drainQueued();
    });
    // Named, so that a host's tools tell it from the thread that started it.
    ::pthread_setname_np(impl->thread.native_handle(), "yx-transfer-io");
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
    impl_->wake();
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
    if (job->t.downloadTo) {
        auto partial = store::beginWrite(*job->t.downloadTo);
        if (partial.ok())
            job->partial = std::move(*partial);
        else
            job->partialError = partial.status();
    }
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
