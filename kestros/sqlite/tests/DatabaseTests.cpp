// Opening and recreating database files, statements with bound values, the column check and
// transactions.

#include <gtest/gtest.h>

#include <fstream>

#include "kestros/sqlite/Database.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::sqlite {
namespace {

namespace fs = std::filesystem;

class DatabaseTest : public testing::DeviceTest {
protected:
    fs::path file() const { return root() / "store.sqlite3"; }
    // Fails on purpose when item exists with other columns: CREATE TABLE IF NOT EXISTS leaves such
    // a table as it is, so only the column comparison notices it. That failure is what makes
    // openOrRecreate replace the file.
    static Status setUp(Database& db) {
        KESTROS_RETURN_IF_ERROR(db.exec("CREATE TABLE IF NOT EXISTS item (name TEXT, size REAL);"));
        auto columns = db.tableColumns("item");
        if (!columns) return columns.error();
        if (*columns != std::vector<std::string>{"name", "size"})
            return Error(kErrorDomain, 1, "item has columns of another program");
        return {};
    }
};

TEST_F(DatabaseTest, AFileThatIsNoUsableDatabaseIsMovedAsideAndMadeAnew) {
    // make prepares the file at the given path, and recreated says whether openOrRecreate should
    // have moved it aside.
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        bool recreated;
    };
    const Case cases[] = {
        {"no file yet", [](const fs::path&) {}, false},
        {"garbage", [](const fs::path& p) { std::ofstream(p) << std::string(3000, 'x'); }, true},
        {"a truncated database",
         [](const fs::path& p) {
             {
                 // The inner block closes the database before the file is cut, so that SQLite has
                 // finished writing to it.
                 auto db = Database::open(p);
                 ASSERT_TRUE(db.ok());
                 ASSERT_TRUE((*db)->exec("CREATE TABLE item (name TEXT, size REAL);").ok());
             }
             // 100 bytes is the length of SQLite's file header, so the header survives while the
             // rest of the first page is gone.
             fs::resize_file(p, 100);
         },
         true},
        {"a database whose schema reads but whose table page is damaged",
         [](const fs::path& p) {
             {
                 auto db = Database::open(p);
                 ASSERT_TRUE(db.ok());
                 ASSERT_TRUE((*db)->exec("CREATE TABLE item (name TEXT, size REAL);").ok());
                 ASSERT_TRUE((*db)->exec("INSERT INTO item VALUES ('a', 1);").ok());
             }
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             unsigned char size[2];
             // The page size is a big-endian 16-bit number at offset 16 of the header. Bytes 0x10
             // 0x00 give (16 << 8) | 0 = 4096, which is also the offset where the second page
             // starts.
             f.seekg(16);
             f.read(reinterpret_cast<char*>(size), 2);
             // The second page is the table's: its page type byte becomes one no page has.
             f.seekp(std::streamoff((size[0] << 8) | size[1]));
             f.put(0);
         },
         true},
        {"a database of another program",
         [](const fs::path& p) {
             // The file is sound and passes the page check; its columns id and blob differ from
             // name and size, so setUp is what turns it down.
             auto db = Database::open(p);
             ASSERT_TRUE(db.ok());
             ASSERT_TRUE((*db)->exec("CREATE TABLE item (id INTEGER, blob BLOB);").ok());
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one path, so both the store and the moved-aside copy of the previous
        // case go first; a leftover copy would spoil the exists check below.
        fs::remove(file());
        fs::remove(fs::path(file()) += ".corrupt");
        c.make(file());
        std::string why;
        auto db = Database::openOrRecreate(file(), setUp, &why);
        ASSERT_TRUE(db.ok()) << db.error().localizedDescription();
        // why stays empty unless a file was replaced, so it doubles as the sign of a recreation.
        EXPECT_EQ(!why.empty(), c.recreated) << why;
        EXPECT_EQ(fs::exists(fs::path(file()) += ".corrupt"), c.recreated);
        // Whatever the file held before, the caller ends up with a store that has the expected
        // columns.
        auto columns = (*db)->tableColumns("item");
        ASSERT_TRUE(columns.ok());
        EXPECT_EQ(*columns, (std::vector<std::string>{"name", "size"}));
    }
}

TEST_F(DatabaseTest, APathThatCannotHoldADatabaseFailsWithAnError) {
    // A folder in the file's place is moved aside like any unusable file.
    fs::create_directories(file());
    std::string why;
    // Opening a folder as a database fails, but the path exists and can be renamed, so a new file
    // takes its place.
    EXPECT_TRUE(Database::openOrRecreate(file(), setUp, &why).ok());
    EXPECT_FALSE(why.empty());
    // Nothing to move aside and nowhere to make one: an error, not an empty store.
    auto none = Database::openOrRecreate(root() / "missing" / "dir" / "store.sqlite3", setUp);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().domain(), kErrorDomain);
}

TEST_F(DatabaseTest, ValuesAreBoundNeverWrittenIntoTheStatement) {
    auto db = Database::openOrRecreate(file(), setUp);
    ASSERT_TRUE(db.ok());
    auto insert = (*db)->prepare("INSERT INTO item (name, size) VALUES (?, ?);");
    ASSERT_TRUE(insert.ok());
    // Quotes and SQL in a value must come back as plain text, and a missing name must stay
    // distinct from an empty one.
    const std::optional<std::string> names[] = {"plain", "it's'); DROP TABLE item; --", std::nullopt, ""};
    for (const auto& n : names) {
        insert->bindText(1, n).bindDouble(2, 1.5);
        EXPECT_EQ(insert->step(), kDone);
        // A finished statement has to be reset before new values can be bound, which lets one
        // prepared insert serve all the names.
        insert->reset();
    }
    auto select = (*db)->prepare("SELECT name, size FROM item ORDER BY ROWID;");
    ASSERT_TRUE(select.ok());
    std::vector<std::optional<std::string>> read;
    while (select->step() == kRow) read.push_back(select->columnText(0));
    // ROWID order is the order of insertion here, so the rows can be compared with names one by
    // one.
    EXPECT_EQ(read, std::vector<std::optional<std::string>>(std::begin(names), std::end(names)));
    EXPECT_FALSE((*db)->tableColumns("item; DROP TABLE item").ok());
    // SQLite answers table_info for an unknown table with no rows, so an absent table gives an
    // empty list and not an error.
    EXPECT_TRUE((*db)->tableColumns("absent")->empty());
    EXPECT_FALSE((*db)->prepare("SELEKT nonsense").ok());
}

TEST_F(DatabaseTest, AFailedTransactionLeavesNothingBehind) {
    auto db = Database::openOrRecreate(file(), setUp);
    ASSERT_TRUE(db.ok());
    // The insert succeeds and the error comes after it, so the row is gone only if transaction
    // rolls back.
    Status s = (*db)->transaction([&]() -> Status {
        KESTROS_RETURN_IF_ERROR((*db)->exec("INSERT INTO item VALUES ('a', 1);"));
        return Error(kErrorDomain, 1, "stop");
    });
    EXPECT_FALSE(s.ok());
    // A second transaction can begin only if the failed one was really ended.
    EXPECT_TRUE((*db)->transaction([&] { return (*db)->exec("INSERT INTO item VALUES ('b', 2);"); }).ok());
    auto count = (*db)->prepare("SELECT group_concat(name) FROM item;");
    ASSERT_EQ(count->step(), kRow);
    // group_concat joins the names of all rows, so a surviving first insert would show up beside b
    // in the text.
    EXPECT_EQ(count->columnText(0), "b");
}

}  // namespace
}  // namespace kestros::sqlite
