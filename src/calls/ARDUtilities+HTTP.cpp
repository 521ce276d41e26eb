// Asynchronous HTTP requests through the HTTP module, one at a time on the
// SDK's HTTP queue thread.

#include <ARDUtilities.h>

#include "platform/HttpModule.h"

#include <yx/Log.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Shortens __FILE__ for the log. The result points into `path`, and a path without a slash comes
// back whole.
const char* fileName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Owns the request and the handler, so the caller's copies may go away while the job waits in the
// queue.
struct Job {
    ARDHTTPRequest request;
    ARDUtilities::Completion completion;
};

// Keeps the body and the "name: value" lines of the last response (redirects
// and interim answers start a new header block).
struct Collect final : yx::platform::HttpEvents {
    std::vector<std::uint8_t> bytes;
    std::map<std::string, std::string> lines;

    bool body(long /*status*/, std::string_view data) override {
        bytes.insert(bytes.end(), data.begin(), data.end());
        return true;
    }

    void header(std::string_view data) override {
        if (data.starts_with("HTTP/")) {
            lines.clear();
            return;
        }
        const auto colon = data.find(':');
        // Lines without a colon, such as the blank one that ends a header block, are dropped.
        if (colon == std::string_view::npos) return;
        // Names are stored in lower case, so readers must look them up that way: "Content-Type:
        // text/html" is kept as "content-type" with the value "text/html". A name that comes twice
        // in a block keeps its last value.
        std::string name(data.substr(0, colon));
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const std::string_view value = data.substr(colon + 1);
        const auto first = value.find_first_not_of(" \t");
        const auto last = value.find_last_not_of(" \t\r\n");
        lines[name] = first == std::string_view::npos
                          ? ""
                          : std::string(value.substr(first, last - first + 1));
    }
};

// libcurl's code for a request that could not start.
constexpr int kNotStarted = 2;

// Performs one job on the queue's thread and calls its handler there too, so a slow handler holds
// up the jobs behind it.
void run(Job& job) {
    const ARDHTTPRequest& r = job.request;
    Collect collect;
    yx::platform::HttpOutcome outcome;
    if (yx::platform::HttpStack* stack = yx::platform::httpStack()) {
        yx::platform::HttpRequest request;
        request.url = r.url;
        // Whole milliseconds, with the rest cut off: 1.5 seconds gives 1500.
        request.timeoutMs = static_cast<long>(r.timeoutSeconds * 1000);
        // A body, or a POST or PUT, goes as a form post's does; any other
        // method than GET and POST is named on the request line.
        if (!r.body.empty() || r.method == "POST" || r.method == "PUT") {
            request.method = yx::platform::HttpRequest::Method::Post;
            // Only a view of the bytes: they belong to the job, which outlives the perform call
            // below.
            request.body =
                std::string_view(reinterpret_cast<const char*>(r.body.data()), r.body.size());
        }
        // A PUT thus takes the post route with its own name on the request line, while a DELETE
        // without a body only gets the name.
        if (r.method != "GET" && r.method != "POST") request.methodName = r.method;
        for (const auto& [name, value] : r.headers) request.headers.push_back(name + ": " + value);
        outcome = stack->perform(request, collect);
    } else {
        outcome.code = kNotStarted;
        outcome.error = "the HTTP module is not loaded";
    }
    // The request has been made even when nobody waits for the result.
    if (!job.completion) return;
    // Any HTTP status counts as an answer, so a 404 arrives as a response with no error. The
    // handler gets either a response or an error, never both; the pointers lead to locals and end
    // with the call.
    if (outcome.end == yx::platform::HttpOutcome::End::Answered) {
        ARDHTTPResponse response;
        response.statusCode = outcome.status;
        response.headers = std::move(collect.lines);
        job.completion(&response, collect.bytes, nullptr);
    } else {
        // What was received of the body before the failure is handed over as well.
        const ARDHTTPError error{outcome.code, outcome.error};
        job.completion(nullptr, collect.bytes, &error);
    }
}

// The queue's thread lives as long as the process: a handler may still be
// running while the host exits.
class HttpQueue {
  public:
    static HttpQueue& shared() {
        // Allocated and never deleted, so that no destructor at exit takes the mutex and the queue
        // from under the detached thread.
        static HttpQueue* queue = new HttpQueue;
        return *queue;
    }

    void add(Job job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        // Notified after the lock is released, so the woken thread does not at once block on the
        // mutex.
        ready_.notify_one();
    }

  private:
    HttpQueue() {
        // The members are already constructed when this body runs, so the thread can use them
        // right away.
        std::thread([this] { loop(); }).detach();
    }

    void loop() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                // The condition is checked before waiting and after each wake-up, which covers
                // jobs added earlier and wake-ups without cause.
                ready_.wait(lock, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Runs outside the lock, so other threads can add jobs during a request, and a handler
            // can add one without deadlock.
            run(job);
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;
};

}  // namespace

// Only queues the request and returns; the handler is called later on the queue's thread, in the
// order the requests were added.
void ARDUtilities::sendAsyncRequest_completionHandler(ARDHTTPRequest request,
                                                      Completion completionHandler) {
    HttpQueue::shared().add(Job{std::move(request), std::move(completionHandler)});
}

void ARDUtilities::sendAsyncPostToURL_withData_completionHandler(const std::string& url,
                                                                 std::vector<std::uint8_t> data,
                                                                 PostCompletion completionHandler) {
    ARDHTTPRequest request;
    request.url = url;
    request.method = "POST";
    request.body = std::move(data);
    sendAsyncRequest_completionHandler(
        std::move(request), [handler = std::move(completionHandler)](
                                const ARDHTTPResponse* response,
                                const std::vector<std::uint8_t>& body, const ARDHTTPError* error) {
            // Success means status 200 exactly; a 201 or 204 is logged as a bad response and
            // reported as false.
            bool ok = false;
            if (error) {
                YX_LOG("(%s:%d %s): Error posting data: %s", fileName(__FILE__), __LINE__, __func__,
                       error->description.c_str());
            } else if (response && response->statusCode == 200) {
                ok = true;
            } else {
                // Copied into a string because the body has no terminating zero, which %s needs.
                const std::string text(body.begin(), body.end());
                YX_LOG("(%s:%d %s): Received bad response: %s", fileName(__FILE__), __LINE__,
                       __func__, text.c_str());
            }
            // The body is passed on in failure too, so a handler can read what the server said.
            if (handler) handler(ok, body);
        });
}
