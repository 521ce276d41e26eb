// JSON text to values.

#include <ARDUtilities.h>

#include <yx/Log.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <string>

namespace {

// The file name of a source path, for log lines.
const char* fileName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

yx::Value toValue(const nlohmann::json& j) {
    switch (j.type()) {
        case nlohmann::json::value_t::object: {
            yx::Dictionary d;
            for (const auto& [key, value] : j.items()) d[key] = toValue(value);
            return d;
        }
        case nlohmann::json::value_t::array: {
            yx::List list;
            list.reserve(j.size());
            for (const auto& value : j) list.push_back(toValue(value));
            return list;
        }
        case nlohmann::json::value_t::string:
            return j.get<std::string>();
        case nlohmann::json::value_t::boolean:
            return j.get<bool>();
        case nlohmann::json::value_t::number_integer:
            return j.get<std::int64_t>();
        case nlohmann::json::value_t::number_unsigned:
            return j.get<std::uint64_t>();
        case nlohmann::json::value_t::number_float:
            return j.get<double>();
        default:
            return yx::Value();
    }
}

// Containers nest at most this deep, as in push payloads: the conversion to
// values recurses once per level, and a few kilobytes of brackets would
// otherwise exhaust the stack.
constexpr int kMaxDepth = 32;

struct TooDeep {};

yx::Value parse(const char* begin, const char* end, const char* function) {
    const auto limit = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth >= kMaxDepth)
            throw TooDeep{};
        return true;
    };
    const char* error = nullptr;
    std::string reason;
    try {
        return toValue(nlohmann::json::parse(begin, end, limit));
    } catch (const nlohmann::json::exception& e) {
        reason = e.what();
        error = reason.c_str();
    } catch (const TooDeep&) {
        error = "nested too deep";
    }
    YX_LOG("(%s:%d %s): Error parsing JSON: %s", fileName(__FILE__), __LINE__, function, error);
    return yx::Value();
}

}  // namespace

yx::Value ARDUtilities::dictionaryWithJSONString(const std::string& jsonString) {
    // An empty text is refused as not JSON rather than failing an assertion.
    if (jsonString.empty()) {
        YX_LOG("(%s:%d %s): Error parsing JSON: %s", fileName(__FILE__), __LINE__, __func__,
               "empty text");
        return yx::Value();
    }
    return parse(jsonString.data(), jsonString.data() + jsonString.size(), __func__);
}

yx::Value ARDUtilities::dictionaryWithJSONData(const std::vector<std::uint8_t>& jsonData) {
    const char* begin = reinterpret_cast<const char*>(jsonData.data());
    return parse(begin, begin + jsonData.size(), __func__);
}
