#pragma once

// A small layer over SQLite for the stores of the system's programs: prepared statements only
// (values are always bound, never written into SQL), the table's columns through
// "PRAGMA table_info", and opening that recreates a file that is not a usable database. Opens
// with read-write and create only: no platform-reserved open flags.
//
// A Database and its statements belong to one thread or serial queue at a time.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/base/Error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kestros::sqlite {

inline constexpr const char* kErrorDomain = "kestros.sqlite";
// SQLite's result codes that callers look at.
inline constexpr int kOK = 0;
inline constexpr int kRow = 100;
inline constexpr int kDone = 101;

class Statement {
public:
    Statement() = default;
    ~Statement();
    Statement(Statement&& other) noexcept : s_(other.s_) { other.s_ = nullptr; }
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool valid() const { return s_ != nullptr; }
    // Parameters count from 1. An absent text binds NULL.
    Statement& bindText(int index, const std::optional<std::string>& text);
    Statement& bindDouble(int index, double value);
    Statement& bindInt(int index, int64_t value);
    Statement& bindNull(int index);
    // kRow, kDone or an error code.
    int step();
    // Columns count from 0.
    bool columnIsNull(int column) const;
    std::optional<std::string> columnText(int column) const;
    double columnDouble(int column) const;
    int64_t columnInt(int column) const;
    // Ready to run again, with no values bound.
    void reset();

private:
    friend class Database;
    explicit Statement(sqlite3_stmt* s) : s_(s) {}
    sqlite3_stmt* s_ = nullptr;
};

class Database {
public:
    // Opens (creating) the file. A file that is not a database (garbage, truncated) fails here
    // with the code SQLite gave, not at the first statement.
    static Result<std::unique_ptr<Database>> open(const std::filesystem::path& path);
    // A database in memory only, for a store whose file cannot be had.
    static Result<std::unique_ptr<Database>> openInMemory();
    // Opens the file, checks its pages and runs setUp (create tables, check columns, prepare). When
    // the file cannot be opened as a database, a page is damaged or setUp fails, the file is moved aside to "<name>.corrupt"
    // (replacing an earlier one), `recreated` tells why, and a new file is made and set up once.
    static Result<std::unique_ptr<Database>> openOrRecreate(const std::filesystem::path& path,
                                                            const std::function<Status(Database&)>& setUp,
                                                            std::string* recreated = nullptr);
    ~Database();

    Result<Statement> prepare(std::string_view sql);
    // Runs fixed SQL of the program (no values).
    Status exec(std::string_view sql);
    // The names of the table's columns, in order; empty when the table does not exist. The name
    // must be a plain identifier (letters, digits, '_'), as the program's own table names are.
    Result<std::vector<std::string>> tableColumns(std::string_view table);
    // Runs body inside BEGIN IMMEDIATE .. COMMIT; rolls back when body fails.
    Status transaction(const std::function<Status()>& body);

    std::string errorMessage() const;
    int errorCode() const;
    Error error(std::string_view what) const;
    const std::filesystem::path& path() const { return path_; }

private:
    Database(sqlite3* db, std::filesystem::path path) : db_(db), path_(std::move(path)) {}
    sqlite3* db_;
    std::filesystem::path path_;
};

}  // namespace kestros::sqlite
