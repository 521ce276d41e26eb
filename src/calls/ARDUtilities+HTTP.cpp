// Asynchronous HTTP requests on libcurl, one transfer at a time on the SDK's
// HTTP queue thread.

#include <ARDUtilities.h>

#include "platform/OpenSsl.h"

#include <yx/Log.h>

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace {

const char* fileName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

struct Job {
    ARDHTTPRequest request;
    ARDUtilities::Completion completion;
};

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::size_t collectBody(char* data, std::size_t size, std::size_t count, void* out) {
    auto* body = static_cast<std::vector<std::uint8_t>*>(out);
    body->insert(body->end(), data, data + size * count);
    return size * count;
}

// Keeps "name: value" lines of the last response (redirects and interim
// answers start a new header block).
std::size_t collectHeader(char* data, std::size_t size, std::size_t count, void* out) {
    auto* headers = static_cast<std::map<std::string, std::string>*>(out);
    std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        headers->clear();
        return size * count;
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos) return size * count;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string value = line.substr(colon + 1);
    const auto first = value.find_first_not_of(" \t");
    const auto last = value.find_last_not_of(" \t\r\n");
    (*headers)[name] = first == std::string::npos ? "" : value.substr(first, last - first + 1);
    return size * count;
}

void run(Job& job) {
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    std::vector<std::uint8_t> body;
    ARDHTTPResponse response;
    char detail[CURL_ERROR_SIZE] = {};
    CURLcode result = CURLE_FAILED_INIT;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    if (curl) {
        CURL* c = curl.get();
        const ARDHTTPRequest& r = job.request;
        curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        // As on the service link: nothing older than TLS 1.2, whatever the
        // system's OpenSSL policy allows.
        curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeoutSeconds * 1000));
        if (!r.body.empty() || r.method == "POST" || r.method == "PUT") {
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, r.body.data());
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(r.body.size()));
        }
        if (r.method != "GET" && r.method != "POST")
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        else if (r.method == "GET" && r.body.empty())
            curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        curl_slist* list = nullptr;
        for (const auto& [name, value] : r.headers)
            if (curl_slist* more = curl_slist_append(list, (name + ": " + value).c_str()))
                list = more;
        headers.reset(list);
        if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collectBody);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, collectHeader);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &response.headers);
        result = curl_easy_perform(c);
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.statusCode);
    }
    if (!job.completion) return;
    if (result == CURLE_OK) {
        job.completion(&response, body, nullptr);
    } else {
        const ARDHTTPError error{static_cast<int>(result),
                                 detail[0] ? detail : curl_easy_strerror(result)};
        job.completion(nullptr, body, &error);
    }
}

// The queue's thread lives as long as the process: a handler may still be
// running while the host exits.
class HttpQueue {
  public:
    static HttpQueue& shared() {
        static HttpQueue* queue = new HttpQueue;
        return *queue;
    }

    void add(Job job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        ready_.notify_one();
    }

  private:
    HttpQueue() {
        yx::platform::initOpenSsl();  // before libcurl starts OpenSSL its own way
        curl_global_init(CURL_GLOBAL_DEFAULT);
        std::thread([this] { loop(); }).detach();
    }

    void loop() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            run(job);
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;
};

}  // namespace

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
            bool ok = false;
            if (error) {
                YX_LOG("(%s:%d %s): Error posting data: %s", fileName(__FILE__), __LINE__, __func__,
                       error->description.c_str());
            } else if (response && response->statusCode == 200) {
                ok = true;
            } else {
                const std::string text(body.begin(), body.end());
                YX_LOG("(%s:%d %s): Received bad response: %s", fileName(__FILE__), __LINE__,
                       __func__, text.c_str());
            }
            if (handler) handler(ok, body);
        });
}
