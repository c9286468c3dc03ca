/*
 * Tests the text and the effect of the assertion macros and of the crash report. In the test
 * process a failed assertion throws, so its message can be caught and compared. The paths that end
 * the process run in a child, where the exit status and the error output are checked instead.
 */
#include "QRM/Source/Common/QRMAssert.h"

#include <gtest/gtest.h>

#include "kestros/base/Assert.h"
#include "kestros/testing/DeviceTest.h"

namespace {

class QRMAssertTest : public kestros::testing::DeviceTest {};

TEST_F(QRMAssertTest, ReportsFixedTextWithSourceRelativeFileName) {
    try {
        QRM_ASSERT(1 + 1 == 3);
        FAIL() << "no assertion";
    } catch (const kestros::AssertionFailure& e) {
        std::string expected = "Assertion failure: ( 1 + 1 == 3 ), in file QRM/Source/Common/tests/QRMAssertTests, line: ";
        // Just the prefix is compared, since the line number that follows moves with edits to this
        // file.
        EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected) << e.what();
    }
}

TEST_F(QRMAssertTest, ErrnoVariantAddsErrorNumberAndText) {
    // The inner catch checks the message and throws again, so the outer check also fails if
    // nothing was thrown at all.
    EXPECT_THROW(
        {
            try {
                QRM_ASSERT_ERRNO(false, 2);
            } catch (const kestros::AssertionFailure& e) {
                EXPECT_NE(std::string(e.what()).find(", \"errno: 2 ( No such file or directory )\""), std::string::npos)
                    << e.what();
                throw;
            }
        },
        kestros::AssertionFailure);
}

TEST_F(QRMAssertTest, FileNameStartsAtSourceTreeAndDropsExtension) {
    // The name is cut at the source-tree folder, so it does not depend on where the tree was
    // built; a path that is already short passes unchanged.
    EXPECT_EQ(qrmAssertionFileName("/work/main/QRM/Source/Common/QRMLog.cpp"), "QRM/Source/Common/QRMLog");
    EXPECT_EQ(qrmAssertionFileName("/x/Telvane/Source/main.cpp"), "Telvane/Source/main");
    EXPECT_EQ(qrmAssertionFileName("QRM/Source/Common/QRMAssert"), "QRM/Source/Common/QRMAssert");
}

TEST_F(QRMAssertTest, QmiParsingErrorStopsWithItsFixedAssertion) {
    try {
        qmiParsingErrorHandler(0x22, 0x10, 4);
        FAIL() << "no assertion";
    } catch (const kestros::AssertionFailure& e) {
        EXPECT_STREQ(e.what(),
                     "Assertion failure: ( 0 && \"QMI parsing error; see QRM log\" ), in file "
                     "QRM/Source/Common/QRMAssert, line: 57");
    }
}

using QRMAssertDeathTest = QRMAssertTest;

TEST_F(QRMAssertDeathTest, ChildProcessPrintsFixedTextAndExitsWithFailure) {
    // This style runs the test program afresh for the child instead of going on from a plain fork,
    // which matters when other threads exist. The abort policy set in the child leaves the parent
    // still throwing.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            kestros::setAssertionPolicy(kestros::AssertionPolicy::Abort);
            QRM_ASSERT(!"boom");
        },
        "Assertion failure: \\( !\"boom\" \\), in file QRM/Source/Common/tests/QRMAssertTests, line: [0-9]+");
}

TEST_F(QRMAssertDeathTest, CrashReportExitsWith255AndMarksAsserting) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_FALSE(isAsserting());
    // Unlike EXPECT_DEATH, this pins the exact exit code.
    EXPECT_EXIT(
        {
            setAssertionReason("( x ), in file f, line: 1");
            reportCrashAssertion();
        },
        ::testing::ExitedWithCode(255), "Assertion failure: \\( x \\), in file f, line: 1");
}

}  // namespace
