#pragma once
// What the decoder tables' golden tests share: an id past 2^63, the header of a
// pushed message, and the walk over a table of envelopes and their records.

#include "dispatch/ResponseDecoders.h"

#include "ExactRecord.h"
#include "support/ProtoText.h"

#include <YXKeys.h>

#include "quelnet_client_message.pb.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace yx::test {

// 2^63 + 9: negative when read as signed, so a field of the wrong signedness shows.
inline constexpr std::uint64_t kHigh = 0x8000000000000009ull;
inline constexpr std::int64_t kHighSigned = static_cast<std::int64_t>(kHigh);

// The common header of a pushed message: sender +15550002, transaction id kHigh.
inline constexpr char kHeader[] =
    R"(stHdrs { sMobNu: "+15550002" ullTransId: 9223372036854775817 })";

// A pushed message's text: its field name, the common header, then its own fields.
inline std::string message(const std::string& field, const std::string& body) {
    return field + " { " + kHeader + " " + body + " }";
}

// One golden case: an envelope of one kind, as text, and the record it must give.
struct RecordRow {
    const char* name;
    int kind;
    std::string envelope;
    YXResponse record;
};

inline void expectRecords(const std::vector<RecordRow>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const YXResponse record =
            dispatch::decodeRecord(fromText<quelnet::msg>(row.envelope), row.kind);
        EXPECT_TRUE(exactRecord(record, withKind(row.record, row.kind)));
    }
}

}  // namespace yx::test
