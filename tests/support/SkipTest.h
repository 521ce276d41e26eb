#pragma once
// YX_SKIP(): skips a test whose service cannot start on this machine (the S3
// service, a TURN server, the GStreamer engine, the Secret Service, rtnetlink),
// with the reason streamed into it:
//
//   if (!s3_.start()) YX_SKIP() << "S3 service unavailable: " << s3_.error();
//
// A developer's machine without the service reports the test skipped. Where
// YX_REQUIRE_SERVICES is set (CI, where every service must start), the same
// line fails the test with the same reason instead: a test that did not run is
// not a test that passed. Like GTEST_SKIP(), it returns from the function.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace yx::test {

inline bool servicesRequired() {
    const char* v = std::getenv("YX_REQUIRE_SERVICES");
    return v != nullptr && *v != '\0' && std::string_view(v) != "0";
}

inline ::testing::TestPartResult::Type skipOutcome() {
    return servicesRequired() ? ::testing::TestPartResult::kFatalFailure
                              : ::testing::TestPartResult::kSkip;
}

inline const char* skipHeading() {
    return servicesRequired() ? "YX_REQUIRE_SERVICES is set, so a test may not skip" : "";
}

}  // namespace yx::test

// GTEST_SKIP() and GTEST_FAIL() with the outcome chosen when the line runs; one
// statement without an `if`, so it can follow a caller's `if` as it is.
#define YX_SKIP()                                                                           \
    return ::testing::internal::AssertHelper(::yx::test::skipOutcome(), __FILE__, __LINE__, \
                                             ::yx::test::skipHeading()) = ::testing::Message()
