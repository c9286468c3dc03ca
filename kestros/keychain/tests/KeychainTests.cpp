/*
 * Exercises adding, copying, updating and deleting keychain items, first through the statuses and
 * result shapes a caller sees, then from underneath. For the latter, tests search the database
 * files for plaintext, swap sealed data between rows with SQLite, and fork children that use the
 * keychain at the same time or under another account. The children report through their exit
 * status, because a failed expectation in a child would not reach the parent's test result. The
 * store is closed before a test edits the database directly.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "KeychainTestSupport.h"
#include "kestros/keychain/Keychain.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/root/Users.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::keychain {
namespace {

using namespace test;

class KeychainTest : public testing::DeviceTest {};

TEST_F(KeychainTest, CopiesOneItemAsDataOrAttributes) {
    ASSERT_EQ(add(item("com.quillon.omadm", "s3cret")), errSecSuccess);

    plist::Value result;
    ASSERT_EQ(copyMatching(byAccount("com.quillon.omadm"), &result), errSecSuccess);
    ASSERT_TRUE(result.isData());
    EXPECT_EQ(text(result), "s3cret");

    // With both flags the data moves from being the whole result to an entry under kValueData.
    ASSERT_EQ(copyMatching(byAccount("com.quillon.omadm", true, true), &result), errSecSuccess);
    ASSERT_TRUE(result.isDictionary());
    EXPECT_EQ(result.getString(kService), "Telvane");
    EXPECT_EQ(result.getString(kAccount), "com.quillon.omadm");
    EXPECT_EQ(result.getString(kAccessible), kAccessibleAlwaysThisDeviceOnly);
    EXPECT_EQ(text(result[kGeneric]), "cache");
    EXPECT_EQ(text(result[kValueData]), "s3cret");
    EXPECT_TRUE(result[kCreationDate].isDate());

    // Attributes alone carry no data; no return flag gives success without a result.
    ASSERT_EQ(copyMatching(byAccount("com.quillon.omadm", false, true), &result), errSecSuccess);
    EXPECT_FALSE(result.contains(kValueData));
    ASSERT_EQ(copyMatching(byAccount("com.quillon.omadm", false, false), &result), errSecSuccess);
    // result held a dictionary from the copy before, so null shows that it was reset and not just
    // left alone.
    EXPECT_TRUE(result.isNull());
}

TEST_F(KeychainTest, RefusesDuplicateIdentityButNotAnotherAccessGroup) {
    ASSERT_EQ(add(item("a", "one")), errSecSuccess);
    // The secret differs but is not part of the identity; class, service, account and access group
    // are.
    EXPECT_EQ(add(item("a", "two")), errSecDuplicateItem);

    plist::Value other = item("a", "three");
    // The dictionary is rebuilt from its entries with an access group added, so the new item
    // differs from the first in group and secret only.
    auto entries = std::vector<plist::Entry>(other.entries().begin(), other.entries().end());
    entries.emplace_back(kAccessGroup, "com.quillon.relay");
    EXPECT_EQ(add(plist::Value::dictionary(entries)), errSecSuccess);

    plist::Value result;
    // The query names no access group, so both stored items match. Without a limit one result
    // comes back, and rows are selected in insertion order, which makes it the first.
    ASSERT_EQ(copyMatching(byAccount("a"), &result), errSecSuccess);
    EXPECT_EQ(text(result), "one");  // the refused add left the first item alone
}

TEST_F(KeychainTest, ReportsNotFoundForEveryOperation) {
    // Starting from a value that is not null proves that a failed copy clears the result.
    plist::Value result = "stale";
    EXPECT_EQ(copyMatching(byAccount("missing"), &result), errSecItemNotFound);
    EXPECT_TRUE(result.isNull());
    EXPECT_EQ(update(plist::Value::dictionary({{kClass, kClassGenericPassword}, {kAccount, "missing"}}),
                     plist::Value::dictionary({{kValueData, bytes("x")}})),
              errSecItemNotFound);
    EXPECT_EQ(deleteItems(plist::Value::dictionary({{kClass, kClassGenericPassword}, {kAccount, "missing"}})),
              errSecItemNotFound);
}

TEST_F(KeychainTest, FindsAllItemsByGenericAttributeWithLimitAll) {
    ASSERT_EQ(add(item("com.quillon.drumvel.1", "k1", kAccessibleAlwaysThisDeviceOnly, "drumvel")), errSecSuccess);
    // The item that must not match goes in between the two that must, so the checks below cover
    // the filter as well as the insertion order.
    ASSERT_EQ(add(item("other", "k0", kAccessibleAlwaysThisDeviceOnly, "something else")), errSecSuccess);
    ASSERT_EQ(add(item("com.quillon.drumvel.2", "k2", kAccessibleAlwaysThisDeviceOnly, "drumvel")), errSecSuccess);

    // The limit is a plist value because it may be either a constant such as kMatchLimitAll or a
    // number.
    auto query = [](plist::Value limit) {
        return plist::Value::dictionary({{kClass, kClassGenericPassword},
                                         {kService, "Telvane"},
                                         {kGeneric, bytes("drumvel")},
                                         {kReturnData, true},
                                         {kReturnAttributes, true},
                                         {kMatchLimit, limit}});
    };
    plist::Value result;
    ASSERT_EQ(copyMatching(query(kMatchLimitAll), &result), errSecSuccess);
    ASSERT_TRUE(result.isArray());
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0].getString(kAccount), "com.quillon.drumvel.1");
    EXPECT_EQ(text(result[0][kValueData]), "k1");
    EXPECT_EQ(text(result[1][kValueData]), "k2");

    // A limit of one gives the item itself, as m_LimitOne does.
    ASSERT_EQ(copyMatching(query(1), &result), errSecSuccess);
    EXPECT_TRUE(result.isDictionary());
    EXPECT_EQ(result.getString(kAccount), "com.quillon.drumvel.1");
}

TEST_F(KeychainTest, UpdateChangesDataAndAttributesOfMatches) {
    ASSERT_EQ(add(item("a", "old")), errSecSuccess);
    ASSERT_EQ(add(item("b", "keep")), errSecSuccess);
    // Moves the test clock on, so that the modification date ends up strictly later than the
    // creation date. Without the step the two could be equal and the comparison below would fail.
    clock().advance(std::chrono::seconds(5));
    auto queryA = plist::Value::dictionary({{kClass, kClassGenericPassword}, {kAccount, "a"}});
    ASSERT_EQ(update(queryA, plist::Value::dictionary({{kValueData, bytes("new")}, {kLabel, "L"}})), errSecSuccess);

    plist::Value result;
    ASSERT_EQ(copyMatching(byAccount("a", true, true), &result), errSecSuccess);
    EXPECT_EQ(text(result[kValueData]), "new");
    EXPECT_EQ(result.getString(kLabel), "L");
    EXPECT_GT(*result.getDate(kModificationDate), *result.getDate(kCreationDate));
    // The query named account "a" only, so "b" must keep its data.
    ASSERT_EQ(copyMatching(byAccount("b"), &result), errSecSuccess);
    EXPECT_EQ(text(result), "keep");

    // Renaming keeps the data readable: it is resealed to the new identity.
    ASSERT_EQ(update(queryA, plist::Value::dictionary({{kAccount, "c"}})), errSecSuccess);
    ASSERT_EQ(copyMatching(byAccount("c"), &result), errSecSuccess);
    EXPECT_EQ(text(result), "new");
}

TEST_F(KeychainTest, UpdateOntoAnExistingIdentityChangesNothing) {
    ASSERT_EQ(add(item("a", "1")), errSecSuccess);
    ASSERT_EQ(add(item("b", "2")), errSecSuccess);
    auto query = plist::Value::dictionary({{kClass, kClassGenericPassword}, {kAccount, "a"}});
    // The update asks for a new account and new data together. Since the account is taken, the
    // data must not change either, which the "1" read back below shows.
    EXPECT_EQ(update(query, plist::Value::dictionary({{kAccount, "b"}, {kValueData, bytes("x")}})),
              errSecDuplicateItem);
    plist::Value result;
    ASSERT_EQ(copyMatching(byAccount("a"), &result), errSecSuccess);
    EXPECT_EQ(text(result), "1");
}

TEST_F(KeychainTest, DeleteRemovesOnlyMatchingItems) {
    ASSERT_EQ(add(item("a", "1")), errSecSuccess);
    ASSERT_EQ(add(item("b", "2")), errSecSuccess);
    auto query = plist::Value::dictionary({{kClass, kClassGenericPassword}, {kService, "Telvane"}, {kAccount, "a"}});
    EXPECT_EQ(deleteItems(query), errSecSuccess);
    EXPECT_EQ(deleteItems(query), errSecItemNotFound);
    // A null result pointer is accepted and turns the copy into a plain check for existence.
    EXPECT_EQ(copyMatching(byAccount("a"), nullptr), errSecItemNotFound);
    EXPECT_EQ(copyMatching(byAccount("b"), nullptr), errSecSuccess);
}

TEST_F(KeychainTest, RejectsMalformedDictionaries) {
    using V = plist::Value;
    // Each query breaks one rule. The key "acct " ends in a space, so it must count as unknown and
    // not be trimmed to a known one. A limit of zero has to be refused at this level because
    // Store::select takes 0 to mean no limit.
    struct Case {
        const char* what;
        V query;
    } cases[] = {
        {"not a dictionary", V::array({})},
        {"no class", V::dictionary({{kAccount, "a"}})},
        {"unknown class", V::dictionary({{kClass, "cert"}, {kAccount, "a"}})},
        {"account not a string", V::dictionary({{kClass, kClassGenericPassword}, {kAccount, 5}})},
        {"unknown key", V::dictionary({{kClass, kClassGenericPassword}, {"acct ", "a"}})},
        {"bad accessibility", V::dictionary({{kClass, kClassGenericPassword}, {kAccessible, "zz"}})},
        {"bad limit", V::dictionary({{kClass, kClassGenericPassword}, {kMatchLimit, "m_LimitSome"}})},
        {"zero limit", V::dictionary({{kClass, kClassGenericPassword}, {kMatchLimit, 0}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(copyMatching(c.query, nullptr), errSecParam);
    }
    // One byte more than the largest data size accepted.
    auto tooBig = V::dictionary({{kClass, kClassGenericPassword},
                                 {kAccount, "a"},
                                 {kValueData, V::data(plist::Bytes(kMaxDataBytes + 1))}});
    EXPECT_EQ(add(tooBig), errSecParam);
    // The query is valid and the store is empty, so accepted changes would give
    // errSecItemNotFound. errSecParam therefore comes from the changes, which may not contain a
    // class.
    EXPECT_EQ(update(V::dictionary({{kClass, kClassGenericPassword}}), V::dictionary({{kClass, "genp"}})),
              errSecParam);
}

TEST_F(KeychainTest, ValuesThatLookLikeSqlAreJustValues) {
    ASSERT_EQ(add(item("x' OR '1'='1", "secret")), errSecSuccess);
    ASSERT_EQ(add(item("y", "other")), errSecSuccess);
    // Pasted into the SQL text, this account would make the condition true for both rows and
    // delete them. As a bound value it equals neither account, so nothing is found.
    EXPECT_EQ(deleteItems(plist::Value::dictionary({{kClass, kClassGenericPassword}, {kAccount, "' OR 1=1 --"}})),
              errSecItemNotFound);
    plist::Value result;
    ASSERT_EQ(copyMatching(byAccount("x' OR '1'='1"), &result), errSecSuccess);
    EXPECT_EQ(text(result), "secret");
}

// A file that does not exist reads as an empty string, so a missing write-ahead log adds nothing
// to the search below.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(KeychainTest, StoresNoPlaintextOnDiskAndLogsNoSecret) {
    const std::string secret = "PLAINTEXT-MARKER-7d1f";
    ASSERT_EQ(add(item("marker", secret)), errSecSuccess);
    ASSERT_EQ(copyMatching(byAccount("marker"), nullptr), errSecSuccess);
    auto dir = root() / "var/Keychains";
    // Recent writes may still sit in the write-ahead log and not yet in the main file, so both are
    // searched.
    std::string disk = slurp(dir / "keychain.db") + slurp(dir / "keychain.db-wal");
    // Finding the account also proves that the files were really read; on an empty string the
    // search for the secret would pass without meaning anything.
    EXPECT_NE(disk.find("marker"), std::string::npos);  // the account is stored in the clear
    EXPECT_EQ(disk.find(secret), std::string::npos);
    EXPECT_FALSE(logs().contains(secret));

    // describe gets the secret in its argument and must put the placeholder in its place.
    std::string description = describe(item("marker", secret));
    EXPECT_NE(description.find("v_Data=<hidden>"), std::string::npos);
    EXPECT_EQ(description.find(secret), std::string::npos);
}

TEST_F(KeychainTest, CiphertextMovedToAnotherRowDoesNotOpen) {
    ASSERT_EQ(add(item("a", "secret-a")), errSecSuccess);
    ASSERT_EQ(add(item("b", "secret-b")), errSecSuccess);
    // Drops the process's own connection before the file is changed through a second one; the
    // copies below then open the store afresh.
    closeForTests();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((root() / "var/Keychains/keychain.db").c_str(), &db), SQLITE_OK);
    // Row "b" keeps its own identity columns but now holds the sealed bytes of row "a".
    ASSERT_EQ(sqlite3_exec(db, "UPDATE items SET data = (SELECT data FROM items WHERE acct = 'a') WHERE acct = 'b'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    // Sealing binds the data to the class, service, account and access group of its row. The bytes
    // sealed for "a" therefore fail to open under "b", and the caller gets an error instead of the
    // wrong secret.
    EXPECT_EQ(copyMatching(byAccount("b"), nullptr), errSecDecode);
    plist::Value result;
    ASSERT_EQ(copyMatching(byAccount("a"), &result), errSecSuccess);
    EXPECT_EQ(text(result), "secret-a");
}

TEST_F(KeychainTest, TwoProcessesAddingAtOnceKeepEveryItem) {
    constexpr int kPerProcess = 40;
    // An SQLite connection must not be carried across fork, so each child has to end up with a
    // connection of its own even though the parent's store was open.
    ASSERT_EQ(add(item("parent", "p")), errSecSuccess);  // the children inherit an open store
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            int failures = 0;
            for (int i = 0; i < kPerProcess; ++i)
                if (add(item("child" + std::to_string(c) + "-" + std::to_string(i), "s")) != errSecSuccess)
                    ++failures;
            // _exit ends the child without running exit handlers or flushing inherited output
            // buffers, so the test program's cleanup and output stay with the parent.
            _exit(failures == 0 ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        // Both children are waited for before the items are counted, since a count taken earlier
        // could miss some.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // WEXITSTATUS means something only after a normal exit, so WIFEXITED is tested first; a
        // child killed by a signal counts as failed.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    plist::Value result;
    auto all = plist::Value::dictionary(
        {{kClass, kClassGenericPassword}, {kReturnAttributes, true}, {kMatchLimit, kMatchLimitAll}});
    ASSERT_EQ(copyMatching(all, &result), errSecSuccess);
    // The accounts run from child0-0 to child1-39 and never collide, so with the parent's item the
    // total is 1 + 2 * 40 = 81.
    EXPECT_EQ(result.size(), size_t(1 + 2 * kPerProcess));
}

TEST_F(KeychainTest, ADaemonRunningAsItsOwnAccountKeepsItsStoreInItsHome) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as the wireless account";
    auto wireless = root::user("_wireless");
    ASSERT_TRUE(wireless);
    // The device root as the launcher lays it out: the account owns its home, root the rest.
    std::filesystem::permissions(root(), std::filesystem::perms(0755));
    // /var is created first and stays with root; only the home is handed to the account. Mode 0755
    // lets the account pass through directories it does not own.
    ASSERT_TRUE(root::createDirectories(root::path("/var"), 0755).ok());
    ASSERT_TRUE(root::createDirectories(wireless->home, 0755, root::Owner{wireless->uid, wireless->gid}).ok());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is changed before the user, because a process that has given up root may no
        // longer change its group. Setting the real, effective and saved ids together leaves no
        // way back to root. Exit code 2 tells a failed switch from a keychain failure, which gives
        // 1.
        if (::setresgid(wireless->gid, wireless->gid, wireless->gid) != 0 ||
            ::setresuid(wireless->uid, wireless->uid, wireless->uid) != 0)
            _exit(2);
        plist::Value result;
        const bool ok = add(item("token", "kept")) == errSecSuccess &&
                        copyMatching(byAccount("token"), &result) == errSecSuccess && text(result) == "kept";
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The child's store lies below the account's home, whereas root's lies in var/Keychains of the
    // device root. The same query therefore finds the token in the child and nothing in the
    // parent.
    EXPECT_TRUE(std::filesystem::exists(wireless->home / "Library/Keychains/keychain.db"));
    // Root's own store is another one.
    EXPECT_EQ(copyMatching(byAccount("token"), nullptr), errSecItemNotFound);
}

}  // namespace
}  // namespace kestros::keychain
