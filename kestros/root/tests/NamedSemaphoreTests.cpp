/*
 * Tests named semaphores through the real system calls: who creates and who finds one, how the
 * count is shared between two handles, and how the device root and odd characters enter the system
 * name. Semaphores outlive the handles that opened them, so the fixture removes by name what the
 * tests may have left.
 */
#include <gtest/gtest.h>

#include "kestros/root/NamedSemaphore.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::root {
namespace {

class NamedSemaphoreTest : public testing::DeviceTest {
protected:
    // The system name depends on the root in force, so the names are unlinked before the base
    // class's own teardown. A test uses only some of them, so errors for missing names are
    // ignored.
    void TearDown() override {
        for (const char* n : {"boot-marker", "a/b c"}) (void)NamedSemaphore::unlink(n);
        testing::DeviceTest::TearDown();
    }
};

TEST_F(NamedSemaphoreTest, FirstOpenCreatesLaterOnesFind) {
    auto first = NamedSemaphore::open("boot-marker", true);
    ASSERT_TRUE(first.ok()) << first.error().description();
    EXPECT_TRUE(first->created());
    auto second = NamedSemaphore::open("boot-marker", true);
    ASSERT_TRUE(second.ok());
    EXPECT_FALSE(second->created());

    // Both handles share one count: the post raises it from 0 to 1, the second handle takes it
    // back to 0, and the first then finds nothing.
    first->post();
    EXPECT_EQ(second->value(), 1);
    EXPECT_TRUE(second->tryWait());
    EXPECT_FALSE(first->tryWait());
}

TEST_F(NamedSemaphoreTest, OpenWithoutCreateNeedsAnExistingOne) {
    auto missing = NamedSemaphore::open("boot-marker", false);
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().isPosix(ENOENT));
    // The returned object is gone at the end of this statement, but the name remains, so the plain
    // open on the next line finds it.
    ASSERT_TRUE(NamedSemaphore::open("boot-marker", true).ok());
    EXPECT_TRUE(NamedSemaphore::open("boot-marker", false).ok());
    EXPECT_TRUE(NamedSemaphore::unlink("boot-marker").ok());
    EXPECT_TRUE(NamedSemaphore::unlink("boot-marker").error().isPosix(ENOENT));
}

TEST_F(NamedSemaphoreTest, TwoDeviceRootsDoNotShare) {
    auto mine = NamedSemaphore::open("boot-marker", true);
    ASSERT_TRUE(mine.ok());
    std::string myName = NamedSemaphore::systemName("boot-marker");

    setRoot(root() / "other-device");
    EXPECT_NE(NamedSemaphore::systemName("boot-marker"), myName);
    auto theirs = NamedSemaphore::open("boot-marker", true);
    ASSERT_TRUE(theirs.ok());
    EXPECT_TRUE(theirs->created());
    // Must run before the root is restored, because the name is built from the other root's id.
    EXPECT_TRUE(NamedSemaphore::unlink("boot-marker").ok());
    setRoot(root());
}

TEST_F(NamedSemaphoreTest, NamesWithSlashesOrSpacesStillWork) {
    std::string sys = NamedSemaphore::systemName("a/b c");
    // Starts at 1 to skip the leading slash, the only one a semaphore name may hold.
    EXPECT_EQ(sys.find('/', 1), std::string::npos);
    EXPECT_EQ(sys.find(' '), std::string::npos);
    auto s = NamedSemaphore::open("a/b c", true, 2);
    ASSERT_TRUE(s.ok()) << s.error().description();
    EXPECT_EQ(s->value(), 2);
}

}  // namespace
}  // namespace kestros::root
