#pragma once
// Expecting a programming error. Under the fixture's Throw policy a failed assertion throws
// kestros::AssertionFailure whose what() is the text it wrote; matching part of that text tells
// the assertion a test is about from any other one (or any other exception) on the same path.
//
//   EXPECT_ASSERTION_FAILURE(server.registerHandler_sync(...), "Duplicate registry");
#include <exception>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "kestros/base/Assert.h"

namespace kestros::testing {

// Success when run() fails an assertion whose text contains part.
template <class Run>
::testing::AssertionResult failsAssertion(Run&& run, std::string_view part) {
    try {
        std::forward<Run>(run)();
    } catch (const AssertionFailure& e) {
        if (std::string_view(e.what()).find(part) != std::string_view::npos) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the assertion that failed was \"" << e.what() << "\", not one with \""
                                             << part << "\"";
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure() << "threw something other than an assertion failure: " << e.what();
    } catch (...) {
        return ::testing::AssertionFailure() << "threw something other than an assertion failure";
    }
    return ::testing::AssertionFailure() << "no assertion failed (expected one with \"" << part << "\")";
}

}  // namespace kestros::testing

// statement is an expression; its value, if any, is dropped.
#define EXPECT_ASSERTION_FAILURE(statement, part) \
    EXPECT_TRUE(::kestros::testing::failsAssertion([&] { static_cast<void>(statement); }, (part)))
#define ASSERT_ASSERTION_FAILURE(statement, part) \
    ASSERT_TRUE(::kestros::testing::failsAssertion([&] { static_cast<void>(statement); }, (part)))
