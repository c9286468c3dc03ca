/*
 * Checks how eight 32-bit words become process credentials and one bracketed line of text. Tokens
 * are built from nothing, from words alone, or from words and a sandbox query given as a callable.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "trailmand/Server/TRKAuditToken.h"

namespace trailmand {
namespace {

TEST(AuditToken, AbsentTokenReadsAsZerosAndNotSandboxed) {
    TRKAuditToken token;
    EXPECT_EQ(token.pid(), 0);
    EXPECT_FALSE(token.isSandboxed());
    EXPECT_EQ(token.description(), "[pid=0/0 uid=0/0 gid=0/0 asid=0 sb=NO]");
}

TEST(AuditToken, CredentialsComeFromTheirWords) {
    // audit user, euid, egid, ruid, rgid, pid, asid, pid version
    const AuditTokenWords words{501, 501, 20, 502, 21, 4242, 100007, 9};
    TRKAuditToken token(words);
    EXPECT_EQ(token.euid(), 501u);
    EXPECT_EQ(token.egid(), 20u);
    EXPECT_EQ(token.ruid(), 502u);
    EXPECT_EQ(token.rgid(), 21u);
    EXPECT_EQ(token.pid(), 4242);
    EXPECT_EQ(token.asid(), 100007);
    EXPECT_EQ(token.pidVersion(), 9);
    // Each pair is id/version for the process and effective/real for user and group; the audit
    // user is not printed.
    EXPECT_EQ(token.description(), "[pid=4242/9 uid=501/502 gid=20/21 asid=100007 sb=NO]");
    EXPECT_EQ(token.auditTokenValue(), words);
    uint32_t copy[8] = {};
    token.getValue(copy);
    EXPECT_EQ(std::memcmp(copy, words.data(), sizeof copy), 0);
}

TEST(AuditToken, SameWordsGiveTheSameDescription) {
    // The effective uid 0xFFFFFFFE prints as -2, because the description shows user ids as signed
    // numbers.
    const AuditTokenWords words{0, 0xFFFFFFFE, 0, 0, 0, 77, 0, 1};
    TRKAuditToken a(words), b(words);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.description(), b.description());
    EXPECT_EQ(a.description(), "[pid=77/1 uid=-2/0 gid=0/0 asid=0 sb=NO]");
    EXPECT_NE(a.debugDescription(), b.debugDescription());  // each names its own address
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(a.debugDescription().rfind("<TRKAuditToken 0x", 0), 0u);
    EXPECT_TRUE(a.debugDescription().ends_with("> " + a.description()));
}

TEST(AuditToken, SandboxAnswerIsThePlatformQuerys) {
    // Word 5 is the pid, so this query says yes for pid 12 alone.
    TRKAuditToken token(AuditTokenWords{0, 0, 0, 0, 0, 12, 0, 0},
                        [](const AuditTokenWords& w) { return w[5] == 12; });
    EXPECT_TRUE(token.isSandboxed());
    EXPECT_TRUE(token.description().ends_with("sb=YES]"));
}

}  // namespace
}  // namespace trailmand
