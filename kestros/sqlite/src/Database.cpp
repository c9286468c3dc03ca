/*
 * Wraps an SQLite connection and its prepared statements, turning SQLite result codes into Error
 * values in kErrorDomain. A connection comes from one of the open functions; prepare compiles SQL
 * on it, and the caller then binds, steps, reads columns and resets. exec, tableColumns and the
 * page check are built on prepare, and transaction on exec. Failure texts come from the
 * connection's last error, so they have to be taken before the next SQLite call on it.
 */
#include "kestros/sqlite/Database.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <cctype>
#include <system_error>

#include "kestros/log/Log.h"

namespace kestros::sqlite {

namespace fs = std::filesystem;

// ---- Statement ------------------------------------------------------------------------------

Statement::~Statement() {
    if (s_) sqlite3_finalize(s_);
}

// The source is left null so that one object alone finalizes the statement. Without the self
// check, moving a statement onto itself would finalize it and lose it.
Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (s_) sqlite3_finalize(s_);
        s_ = other.s_;
        other.s_ = nullptr;
    }
    return *this;
}

Statement& Statement::bindText(int index, const std::optional<std::string>& text) {
    if (!text) return bindNull(index);
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the text may be gone before step runs. An
    // empty string is bound as text of length 0, not as NULL.
    sqlite3_bind_text(s_, index, text->data(), int(text->size()), SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::bindDouble(int index, double value) {
    sqlite3_bind_double(s_, index, value);
    return *this;
}

Statement& Statement::bindInt(int index, int64_t value) {
    sqlite3_bind_int64(s_, index, value);
    return *this;
}

Statement& Statement::bindNull(int index) {
    sqlite3_bind_null(s_, index);
    return *this;
}

// A moved-from statement holds null and gives SQLITE_MISUSE, so a loop that runs while rows come
// ends at once.
int Statement::step() { return s_ ? sqlite3_step(s_) : SQLITE_MISUSE; }

bool Statement::columnIsNull(int column) const { return sqlite3_column_type(s_, column) == SQLITE_NULL; }

std::optional<std::string> Statement::columnText(int column) const {
    if (columnIsNull(column)) return std::nullopt;
    const auto* text = sqlite3_column_text(s_, column);
    // The length is asked for after the text, since sqlite3_column_text may convert the value and
    // change its size. Using it keeps embedded zero bytes.
    int n = sqlite3_column_bytes(s_, column);
    return std::string(reinterpret_cast<const char*>(text), size_t(n));
}

double Statement::columnDouble(int column) const { return sqlite3_column_double(s_, column); }

int64_t Statement::columnInt(int column) const { return sqlite3_column_int64(s_, column); }

// sqlite3_reset alone keeps the old bindings; clearing them makes a parameter that is not bound
// again NULL instead of the previous run's value.
void Statement::reset() {
    if (!s_) return;
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
}

// ---- Database -------------------------------------------------------------------------------

namespace {

Error sqliteError(int code, std::string description) { return Error(kErrorDomain, code, std::move(description)); }

// A file whose schema reads can still have damaged pages, and a store on it then loses what it
// writes there without a word; a quick check of every page tells. The stores are small, and it
// runs once per open.
Status checkPages(Database& db) {
    auto check = db.prepare("PRAGMA quick_check(1);");
    if (!check) return check.error();
    if (check->step() != SQLITE_ROW) return db.error("check the pages");
    // Damage is reported as a result row, not as a failed step, so the text itself has to be
    // compared.
    const std::string result = check->columnText(0).value_or("");
    if (result != "ok") return sqliteError(SQLITE_CORRUPT, "damaged pages: " + result);
    return {};
}

}  // namespace

// sqlite3_close_v2 puts off the real close until the last statement is finalized, so a Statement
// may be destroyed after its Database.
Database::~Database() { sqlite3_close_v2(db_); }

std::string Database::errorMessage() const { return sqlite3_errmsg(db_); }
int Database::errorCode() const { return sqlite3_errcode(db_); }
Error Database::error(std::string_view what) const {
    return sqliteError(errorCode(), fmt::format("{}: {} ({})", what, errorMessage(), errorCode()));
}

Result<std::unique_ptr<Database>> Database::open(const fs::path& path) {
    sqlite3* db = nullptr;
    // Read-write and create only: the platform's reserved flags are never passed.
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still hands back a handle, which carries the message and has to be
        // closed. The message is copied first because closing frees it.
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return sqliteError(rc, fmt::format("cannot open {}: {} ({})", path.string(), message, rc));
    }
    // A lock held by another connection is waited for up to 2000 ms before a call gives up with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(db, 2000);
    // A file that is not a database fails on its first read; read the schema now.
    rc = sqlite3_exec(db, "PRAGMA schema_version;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = sqlite3_errmsg(db);
        sqlite3_close_v2(db);
        return sqliteError(rc, fmt::format("{} is not a usable database: {} ({})", path.string(), message, rc));
    }
    return std::unique_ptr<Database>(new Database(db, path));
}

// Each call gives a separate, empty database that vanishes when its connection closes.
Result<std::unique_ptr<Database>> Database::openInMemory() {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close_v2(db);
        return sqliteError(rc, fmt::format("cannot open a database in memory ({})", rc));
    }
    return std::unique_ptr<Database>(new Database(db, ":memory:"));
}

// Tries open, the page check and setUp in that order; the first failure becomes the reason for
// replacing the file. The new file gets one attempt, and its failure is returned. recreated is
// written only after the rename succeeded, so it stays untouched when the existing file was
// usable.
Result<std::unique_ptr<Database>> Database::openOrRecreate(const fs::path& path,
                                                           const std::function<Status(Database&)>& setUp,
                                                           std::string* recreated) {
    std::string why;
    {
        // The block ends the failed connection before the rename below, so this function holds no
        // handle on the file it moves.
        auto db = open(path);
        if (db) {
            Status s = checkPages(**db);
            if (s && setUp) s = setUp(**db);
            if (s) return std::move(*db);
            why = s.error().localizedDescription();
        } else {
            why = db.error().localizedDescription();
        }
    }
    std::error_code ec;
    // With nothing at the path there is nothing to replace, and a second open would meet the same
    // obstacle, such as a missing parent folder.
    if (!fs::exists(path, ec) && !ec) return sqliteError(SQLITE_CANTOPEN, why);
    fs::path aside = path;
    aside += ".corrupt";
    fs::rename(path, aside, ec);
    if (ec) {
        return sqliteError(SQLITE_CANTOPEN,
                           fmt::format("{}; cannot move it aside: {}", why, ec.message()));
    }
    // SQLite finds these side files by the database's name; an old journal left here could be
    // applied to the new file.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        fs::path side = path;
        side += suffix;
        fs::remove(side, ec);
    }
    if (recreated) *recreated = why;
    log::message(log::kErr, "sqlite: {}; moved it to {} and made a new one", why, aside.string());
    auto db = open(path);
    if (!db) return db.error();
    if (setUp) {
        if (Status s = setUp(**db); !s) return s.error();
    }
    return std::move(*db);
}

Result<Statement> Database::prepare(std::string_view sql) {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), int(sql.size()), &s, nullptr);
    // Empty or comment-only SQL compiles to a null statement with SQLITE_OK, so the code alone
    // does not prove success.
    if (rc != SQLITE_OK || !s) {
        if (s) sqlite3_finalize(s);
        return error(fmt::format("cannot prepare \"{}\"", sql));
    }
    return Statement(s);
}

// Steps one statement to its end and drops its rows. SQL after the first statement in the text is
// not run.
Status Database::exec(std::string_view sql) {
    auto s = prepare(sql);
    if (!s) return s.error();
    int rc;
    while ((rc = s->step()) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return error(fmt::format("\"{}\" failed", sql));
    return {};
}

Result<std::vector<std::string>> Database::tableColumns(std::string_view table) {
    for (char c : table) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
            return sqliteError(SQLITE_MISUSE, fmt::format("not a table name: \"{}\"", table));
    }
    if (table.empty()) return sqliteError(SQLITE_MISUSE, "no table name");
    auto s = prepare(fmt::format("PRAGMA table_info({});", table));
    if (!s) return s.error();
    std::vector<std::string> columns;
    int rc;
    while ((rc = s->step()) == SQLITE_ROW) columns.push_back(s->columnText(1).value_or(""));
    if (rc != SQLITE_DONE) return error("PRAGMA table_info failed");
    return columns;
}

// BEGIN IMMEDIATE takes the write lock up front, so waiting for another writer happens before body
// runs. SQLite refuses a BEGIN inside a transaction, so body must not call transaction on the same
// database.
Status Database::transaction(const std::function<Status()>& body) {
    if (Status s = exec("BEGIN IMMEDIATE;"); !s) return s;
    Status s = body();
    if (!s) {
        (void)exec("ROLLBACK;");
        return s;
    }
    // A failed COMMIT can leave the transaction open, hence the rollback; c already holds the
    // commit's own error by then.
    if (Status c = exec("COMMIT;"); !c) {
        (void)exec("ROLLBACK;");
        return c;
    }
    return {};
}

}  // namespace kestros::sqlite
