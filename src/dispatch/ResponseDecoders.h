#pragma once
// Building response records from the parsed envelope.
//
// Every kind the dispatch hands to a receiver has one decoder, kept in the
// table of its area (account and device, SIP and brand, contacts, history and
// SMS, groups, chat, app-to-app calls, telephone calls), each in its own file.
// A decoder reads its kind's sub-message (the message's default instance when
// the frame lacks it) and returns the record its receiver gets. A record holds
// exactly the keys its kind lists, nothing else, with each number in the width
// and signedness given for that kind. Adding or growing a decoder touches its
// area's file only: the lookup is built from the area tables.
//
// Until a kind has a decoder of its own, its row uses commonKeys<>, which puts
// the keys most kinds share (kind, transaction id, return code), each only
// where the kind lists it.

#include <yx/Value.h>

#include "proto/KindTable.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace google::protobuf {
class Message;
}
namespace quelnet {
class msg;
}

namespace yx::dispatch {

using Decoder = YXResponse (*)(const quelnet::msg& envelope, std::int32_t kind);

using DecoderRow = wire::KindRow<Decoder>;

// The area tables. Every kind appears in at most one of them.
std::span<const DecoderRow> accountDecoders();
std::span<const DecoderRow> sipBrandDecoders();
std::span<const DecoderRow> contactDecoders();
std::span<const DecoderRow> historySmsDecoders();
std::span<const DecoderRow> groupDecoders();
std::span<const DecoderRow> chatDecoders();
std::span<const DecoderRow> appCallDecoders();
std::span<const DecoderRow> telephoneCallDecoders();

// The decoder of a kind, or nullptr when it has none. One array lookup; the
// array is built from the area tables on first use (thread-safe).
Decoder decoderOf(std::int32_t kind);

// The record of the kind, by its decoder; empty for a kind without one.
YXResponse decodeRecord(const quelnet::msg& envelope, std::int32_t kind);

// The records of a presence answer (62): one per entry, in list order, each
// with the answer's keys and that entry's own; none for an empty list.
std::vector<YXResponse> presenceEntryRecords(const quelnet::msg& envelope, std::int32_t kind);

// The shared keys a kind's record holds, and where each comes from. At most
// one transaction id and one return code flag per kind.
namespace key {
enum : unsigned {
    kind = 1u << 0,            // kQZMessageType: the frame's kind, int32
    id = 1u << 1,              // kQZTransactionId: the message's ullTransId, uint64
    signedId = 1u << 2,        // kQZTransactionId: the message's ullTransId, bits as int64
    headerId = 1u << 3,        // kQZTransactionId: ullTransId of its stHdrs, uint64
    signedHeaderId = 1u << 4,  // kQZTransactionId: ullTransId of its stHdrs, bits as int64
    ret = 1u << 5,             // kQZReturnCode: ret, int32
    eReturnCode = 1u << 6,     // kQZReturnCode: eReturnCode, int32
};
}  // namespace key

// The shared keys of a plain answer.
inline constexpr unsigned kAnswer = key::kind | key::id | key::ret;

// Puts the shared keys that `keys` lists, read from `message`, into `record`.
void putCommonKeys(const google::protobuf::Message& message, unsigned keys, std::int32_t kind,
                   YXResponse& record);

// The record of the shared keys, read from the envelope field of `fromKind`
// (the kind's own when 0).
YXResponse decodeCommonKeys(const quelnet::msg& envelope, std::int32_t kind, unsigned keys,
                            std::int32_t fromKind = 0);

// A table row's decoder that puts only the shared keys:
//     {10, commonKeys<key::kind | key::id | key::ret>}
template <unsigned Keys, std::int32_t FromKind = 0>
YXResponse commonKeys(const quelnet::msg& envelope, std::int32_t kind) {
    return decodeCommonKeys(envelope, kind, Keys, FromKind);
}

bool isValidUtf8(std::string_view text);

// Unsigned wire numbers whose records hold the same bits as signed.
inline std::int32_t i32(std::uint32_t v) {
    return static_cast<std::int32_t>(v);
}
inline std::int64_t i64(std::uint64_t v) {
    return static_cast<std::int64_t>(v);
}

// The entries of a repeated text field as they are, in field order.
template <typename Repeated>
yx::List textList(const Repeated& entries) {
    return yx::List(entries.begin(), entries.end());
}

// The entries of a repeated text field in field order; one that is not UTF-8 is skipped.
template <typename Repeated>
yx::List utf8Texts(const Repeated& entries) {
    yx::List list;
    for (const std::string& s : entries)
        if (isValidUtf8(s)) list.emplace_back(s);
    return list;
}

// Builds a record key by key in a fixed order. By default a record ends at
// the first text that is not valid UTF-8: that key and every later one are
// left out (the receivers of most areas have always seen records so).
// Records built with BadText::skipsKey leave out only such a key and keep
// the others, so that a bad byte in a peer's text cannot cost the keys that
// route the record.
class RecordBuilder {
  public:
    enum class BadText { endsRecord, skipsKey };
    RecordBuilder() = default;
    explicit RecordBuilder(BadText onBadText) : skipBad_(onBadText == BadText::skipsKey) {}

    RecordBuilder& text(const char* key, const std::string& value) {
        if (!open_) return *this;
        if (isValidUtf8(value))
            record_[key] = value;
        else if (!skipBad_)
            open_ = false;
        return *this;
    }
    RecordBuilder& put(const char* key, yx::Value value) {
        if (open_) record_[key] = std::move(value);
        return *this;
    }
    YXResponse take() { return std::move(record_); }

  private:
    YXResponse record_;
    bool open_ = true;
    bool skipBad_ = false;
};

}  // namespace yx::dispatch
