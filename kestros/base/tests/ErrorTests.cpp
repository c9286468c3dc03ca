/*
 * Pins down the text an Error produces, its typed info values, and how Status and Result carry an
 * error up through a caller. The expected ENOENT and EACCES messages are the C library's English
 * ones, so those checks rest on the platform's texts.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "kestros/base/Error.h"

namespace kestros {
namespace {

TEST(Error, DescriptionShowsDomainCodeAndUnderlyingError) {
    Error e("MyDomain", 7, "Something broke");
    e.setUnderlying(Error::posix(ENOENT));
    EXPECT_EQ(e.description(),
              "Error Domain=MyDomain Code=7 \"Something broke\" UnderlyingError=(Error "
              "Domain=NSPOSIXErrorDomain Code=2 \"No such file or directory\")");
}

TEST(Error, FallsBackToGenericTextWithoutDescription) {
    EXPECT_EQ(Error("D", -3).localizedDescription(), "The operation couldn't be completed. (D error -3.)");
}

TEST(Error, FromErrnoKeepsTheCodeAndNamesTheOperation) {
    // Set right before the call, since a library call in between could overwrite errno.
    errno = EACCES;
    Error e = Error::fromErrno("open /x");
    EXPECT_TRUE(e.isPosix(EACCES));
    EXPECT_EQ(e.localizedDescription(), "open /x: Permission denied");
}

TEST(Error, TypedInfoReadsTreatWrongTypeAsAbsent) {
    Error e("D", 1);
    e.set("n", int64_t(5)).set("s", std::string("x"));
    EXPECT_EQ(e.integerInfo("n"), 5);
    EXPECT_FALSE(e.stringInfo("n"));
    EXPECT_FALSE(e.integerInfo("s"));
    EXPECT_FALSE(e.integerInfo("missing"));
}

Status failIfNegative(int v) {
    if (v < 0) return Error::posix(EINVAL);
    return {};
}

Result<int> doubled(int v) {
    // For -1 this leaves doubled with the EINVAL error as its Result; for 4 it falls through to
    // the multiplication.
    KESTROS_RETURN_IF_ERROR(failIfNegative(v));
    return v * 2;
}

TEST(Result, ReturnIfErrorPassesTheErrorUp) {
    EXPECT_EQ(*doubled(4), 8);
    Result<int> r = doubled(-1);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().isPosix(EINVAL));
    EXPECT_TRUE(r.status().error().isPosix(EINVAL));
    // Comes last because it may move the contents out of r.
    EXPECT_EQ(std::move(r).valueOr(3), 3);
}

}  // namespace
}  // namespace kestros
