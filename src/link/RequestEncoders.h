#pragma once
// Request encoders: one small function per request kind, kept in one table per
// area (account and device, SIP and brand, contacts, history and SMS, groups,
// chat, app-to-app calls, telephone calls).
//
// The link does what every frame shares (login gate, common header, envelope,
// serialisation, log line, framing, queueing) and hands the kind's encoder the
// request and an EncoderContext; the encoder fills the kind's one sub-message of
// the envelope. Adding a kind means adding a function and its row to the area's
// file, nothing else: the lookup is built from the area tables.
//
// Encoders run on the caller's thread of sendAsyncRequest, hold no state and
// may run concurrently; the hooks they call are safe from any thread.

#include <YXKeys.h>
#include <yx/Value.h>

#include "proto/KindTable.h"
#include "proto/Wire.h"
#include "quelnet_client_message.pb.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace yx::encoder {

// The link's side effects that a few kinds have beyond their frame.
struct EncoderHooks {
    // Opens the login gate for what follows (a login id) or closes it (none).
    std::function<void(std::optional<std::string> loginId)> setLoginID;
    // The local store's disappearing-time stamp of a sent chat message
    // (conversation id, message id, send time in ms since 1970).
    std::function<void(const std::string& remoteId, const std::string& messageId,
                       std::int64_t sentTimeMs)>
        stampDisappearTime;
};

// What an encoder gets besides the request.
struct EncoderContext {
    std::string_view senderNumber;  // sMobNu of the common header
    std::string_view clientId;      // sClientId of the common header ("<app>-iOS")
    std::uint64_t transactionId;    // ullTransId of the common header
    const EncoderHooks& hooks;
    // The link's login id ("" when none): the own number of acknowledgements,
    // which is never the request's kQZLoginId.
    std::string_view ownNumber = {};

    // Writes the three values above into a message's common header, in place:
    // building the header once and copying it into the message cost a second
    // set of strings per request.
    void fillHeader(quelnet::commHdrs& h) const {
        h.set_smobnu(senderNumber.data(), senderNumber.size());
        h.set_sclientid(clientId.data(), clientId.size());
        h.set_ulltransid(transactionId);
    }
};

// Fills the kind's sub-message of `envelope` from the request. False refuses the
// request: nothing is sent, and the encoder has logged why.
using Encoder = bool (*)(const EncoderContext& context, const YXRequest& request,
                         quelnet::msg& envelope);

using EncoderRow = wire::KindRow<Encoder>;

// The area tables. Every kind appears in at most one of them.
std::span<const EncoderRow> accountEncoders();
std::span<const EncoderRow> sipBrandEncoders();
std::span<const EncoderRow> contactEncoders();
std::span<const EncoderRow> historySmsEncoders();
std::span<const EncoderRow> groupEncoders();
std::span<const EncoderRow> chatEncoders();
std::span<const EncoderRow> appCallEncoders();
std::span<const EncoderRow> telephoneCallEncoders();

// The encoder of a kind, or nullptr when the kind has none. One array lookup;
// the array is built from the area tables on first use (thread-safe).
Encoder encoderOf(std::int32_t kind);

// --- Reading request values --------------------------------------------------

// A string a field always needs. Callers supply it; should one be missing, the
// field gets the empty string rather than failing the request.
inline std::string str(const YXRequest& r, std::string_view key) {
    const yx::Value* v = yx::find(r, key);
    const std::string* s = v ? v->stringPtr() : nullptr;
    return s ? *s : std::string();
}

// As str, without a copy: the request's own text, or an empty one.
inline const std::string& text(const YXRequest& r, std::string_view key) {
    static const std::string kEmpty;
    const yx::Value* v = yx::find(r, key);
    const std::string* s = v ? v->stringPtr() : nullptr;
    return s ? *s : kEmpty;
}

inline bool has(const YXRequest& r, std::string_view key) {
    return yx::find(r, key) != nullptr;
}

inline std::int32_t i32(const YXRequest& r, std::string_view key) {
    return yx::getInt32(r, key).value_or(0);
}

inline std::uint64_t u64(const YXRequest& r, std::string_view key) {
    return static_cast<std::uint64_t>(yx::getInt64(r, key).value_or(0));
}

inline bool flag(const YXRequest& r, std::string_view key) {
    return yx::getBool(r, key).value_or(false);
}

// Keys an encoder reads together, with their order in a request (whose keys
// are sorted): lookUp finds them all in one walk over the request's few
// entries, where a lookup per key would descend the tree once for each.
template <std::size_t N>
struct KeySet {
    std::array<std::string_view, N> keys;  // the caller's order: lookUp's slots
    std::array<std::size_t, N> sorted{};   // indexes into keys, in request order

    consteval explicit KeySet(std::array<std::string_view, N> k) : keys(k) {
        for (std::size_t i = 0; i < N; ++i) sorted[i] = i;
        std::sort(sorted.begin(), sorted.end(),
                  [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
        for (std::size_t i = 1; i < N; ++i) {
            if (keys[sorted[i - 1]] == keys[sorted[i]]) throw "a key listed twice";
        }
    }
};

// Slot i holds the value of set.keys[i], or nullptr when the request lacks it.
template <std::size_t N>
std::array<const yx::Value*, N> lookUp(const YXRequest& r, const KeySet<N>& set) {
    std::array<const yx::Value*, N> out{};
    auto it = r.begin();
    std::size_t i = 0;
    while (it != r.end() && i < N) {
        const std::size_t slot = set.sorted[i];
        const int order = std::string_view(it->first).compare(set.keys[slot]);
        if (order < 0) {
            ++it;
        } else {
            if (order == 0) out[slot] = &(it++)->second;
            ++i;
        }
    }
    return out;
}

// Readings of a value lookUp found (nullptr: absent), as str, text, i32, u64
// and flag read them.
inline const std::string& text(const yx::Value* v) {
    static const std::string kEmpty;
    const std::string* s = v ? v->stringPtr() : nullptr;
    return s ? *s : kEmpty;
}
inline std::int32_t i32(const yx::Value* v) {
    return v ? v->asInt32().value_or(0) : 0;
}
inline std::int64_t i64(const yx::Value* v) {
    return v ? v->asInt64().value_or(0) : 0;
}
inline bool flag(const yx::Value* v) {
    return v && v->asBool().value_or(false);
}

// A list value, or nullptr when the key is absent or holds something else.
inline const yx::List* listOf(const YXRequest& r, std::string_view key) {
    const yx::Value* v = yx::find(r, key);
    return v ? v->listPtr() : nullptr;
}

// A list entry's text; empty when it is not text.
inline std::string textOf(const yx::Value& v) {
    const std::string* s = v.stringPtr();
    return s ? *s : std::string();
}

// The return code of an answer the client sends, when it is one the schema knows.
template <typename M>
void setRet(const YXRequest& r, M* m) {
    if (auto code = yx::wire::checkedEnum<quelnet::retCodes>(quelnet::retCodes_IsValid,
                                                             i32(r, kQZReturnCode), kQZReturnCode))
        m->set_ret(*code);
}

}  // namespace yx::encoder
