#pragma once
// Small utilities around call statistics: the process's CPU use, a tinted
// image, JSON text to values, and asynchronous HTTP requests. The SDK's own
// call flows do not use them; they are here for hosts that build on the
// statistics overlay.

#include <YXExport.h>
#include <YXView.h>
#include <yx/Value.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern "C" {
// The CPU time the process's threads used since the previous call (since each
// thread started, on the first call), in percent of one core, rounded to the
// nearest integer; several busy threads can exceed 100. -1 when the threads
// cannot be listed. Any thread.
YX_EXPORT long ARDGetCpuUsagePercentage(void);
}

// An image in memory: 8-bit RGBA rows, not premultiplied, top row first.
struct YX_EXPORT ARDImage {
    int width = 0;   // pixels
    int height = 0;  // pixels
    double scale = 1;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};

extern "C" {
// Writes the image to `path` as PNG whatever the path's extension (the
// thumbnails of photo and video messages are stored under keys without one),
// through a temporary file renamed into place. A write that fails (no such
// folder, an image whose bytes do not match its size) leaves what was at the
// path and logs "Failed to write image to <path>". Synchronous; any thread.
YX_EXPORT void CGImageWriteToFile(const ARDImage* image, const char* path);
}

// What an HTTP request says.
struct YX_EXPORT ARDHTTPRequest {
    std::string url;
    std::string method = "GET";
    std::map<std::string, std::string> headers;
    std::vector<std::uint8_t> body;
    double timeoutSeconds = 60;
};

struct YX_EXPORT ARDHTTPResponse {
    long statusCode = 0;
    std::map<std::string, std::string> headers;  // names in lower case
};

struct YX_EXPORT ARDHTTPError {
    int code = 0;  // the transfer library's error number
    std::string description;
};

struct YX_EXPORT ARDUtilities {
    // The image named `name` (a file path; a name without extension also tries
    // "<name>.png"), painted in `color` wherever the image is opaque and clear
    // elsewhere: each pixel is the colour with its alpha times the image's.
    // Nothing when there is no such image or it cannot be read.
    static std::optional<ARDImage> imageForName_color(const std::string& name, YXColor color);

    // The parsed JSON value (an object gives a Dictionary); a null Value when
    // the text is empty or not JSON, which is logged.
    static yx::Value dictionaryWithJSONString(const std::string& jsonString);
    static yx::Value dictionaryWithJSONData(const std::vector<std::uint8_t>& jsonData);

    // Runs the request on the SDK's HTTP queue, one transfer at a time, and
    // calls `completionHandler` (when set) there with the response (null when
    // none came), the body received and the error (null on success).
    using Completion =
        std::function<void(const ARDHTTPResponse* response, const std::vector<std::uint8_t>& data,
                           const ARDHTTPError* error)>;
    static void sendAsyncRequest_completionHandler(ARDHTTPRequest request,
                                                   Completion completionHandler);

    // POSTs `data` to `url`. The handler gets true only for status 200; a
    // failed transfer or another status is logged. Runs on the HTTP queue.
    using PostCompletion =
        std::function<void(bool succeeded, const std::vector<std::uint8_t>& data)>;
    static void sendAsyncPostToURL_withData_completionHandler(const std::string& url,
                                                              std::vector<std::uint8_t> data,
                                                              PostCompletion completionHandler);
};
