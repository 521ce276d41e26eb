#pragma once
// Wire messages written as protobuf text in golden tables, and their
// comparison field by field (set versus unset counts, so a field sent with its
// default value differs from one left out).

#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>

#include <gtest/gtest.h>

#include <string>

namespace yx::test {

// Parses `text` into a fresh M; required fields may be missing, as on the wire.
template <typename M>
M fromText(const std::string& text) {
    M m;
    google::protobuf::TextFormat::Parser parser;
    parser.AllowPartialMessage(true);
    EXPECT_TRUE(parser.ParseFromString(text, &m)) << text;
    return m;
}

inline ::testing::AssertionResult sameMessage(const google::protobuf::Message& actual,
                                              const google::protobuf::Message& expected) {
    std::string difference;
    google::protobuf::util::MessageDifferencer differencer;
    differencer.ReportDifferencesToString(&difference);
    if (differencer.Compare(expected, actual)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << difference << "actual: " << actual.ShortDebugString();
}

}  // namespace yx::test
