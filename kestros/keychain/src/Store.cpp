/*
 * Keeps keychain items as rows of an SQLite database and seals each secret with AES-GCM under a
 * key held in a file beside it. current() hands out the process's one store and reopens it after a
 * fork or when the device root or directory changes; openAt() sets up directory, database and key.
 * seal() makes the ciphertext, insert() or replace() writes it, select() reads it back and open()
 * decrypts it. The identity fields are authenticated with the ciphertext, so a secret opens only
 * under the class, service, account and access group it was sealed with.
 */
#include "Store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/root/Root.h"
#include "kestros/root/Users.h"
#include "kestros/security/Cipher.h"
#include "kestros/security/Random.h"

namespace kestros::keychain::detail {

namespace fs = std::filesystem;
using namespace security;

namespace {

constexpr size_t kKeyFileSize = kAesGcmKeySize;
constexpr int kBusyTimeoutMs = 10000;

// AUTOINCREMENT never reuses an id, so ORDER BY id is the order of adding even after deletions.
// The UNIQUE constraint over class, service, account and access group is what makes an insert or
// update fail on a duplicate.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS items ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " class TEXT NOT NULL, svce TEXT NOT NULL, acct TEXT NOT NULL, agrp TEXT NOT NULL,"
    " gena BLOB, labl TEXT, pdmn TEXT NOT NULL, cdat REAL NOT NULL, mdat REAL NOT NULL,"
    " data BLOB NOT NULL,"
    " UNIQUE (class, svce, acct, agrp))";

Error notAvailable(const std::string& why) {
    // The reason names files and modes only, never item contents.
    log::message(log::kErr, "keychain not available: {}", why);
    return statusError(errSecNotAvailable, "keychain not available: " + why);
}

struct StmtFree {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFree>;

Stmt prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return nullptr;
    return Stmt(s);
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the string may go away before the statement
// runs. The explicit length keeps embedded zero bytes.
void bindText(sqlite3_stmt* s, int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}
void bindBlob(sqlite3_stmt* s, int i, const Bytes& v) {
    // A zero-length blob must still be a blob, not NULL.
    static const uint8_t empty = 0;
    sqlite3_bind_blob(s, i, v.empty() ? &empty : v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

std::string columnText(sqlite3_stmt* s, int i) {
    // The text is fetched before its length, since sqlite3_column_bytes counts the bytes of the
    // form the column was last converted to. NULL reads as an empty string.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s, i))) : std::string();
}
Bytes columnBlob(sqlite3_stmt* s, int i) {
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(s, i));
    return p ? Bytes(p, p + sqlite3_column_bytes(s, i)) : Bytes();
}

// Expects a primary result code; extended codes must be masked with 0xff first. A constraint
// failure is reported as a duplicate, while locking, file and corruption errors mean the keychain
// is not available.
OSStatus sqlStatus(int rc) {
    if (rc == SQLITE_CONSTRAINT) return errSecDuplicateItem;
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED || rc == SQLITE_CANTOPEN || rc == SQLITE_IOERR ||
        rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB || rc == SQLITE_READONLY)
        return errSecNotAvailable;
    return errSecInternalComponent;
}

Status exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        return notAvailable(std::string("database: ") + sqlite3_errmsg(db));
    return {};
}

// Reads the key file, refusing anything but a regular file of exactly 32 bytes that only its
// owner can read: a damaged or exposed key is reported, never silently replaced.
Result<Bytes> readKeyFile(const fs::path& path, int fd) {
    // Using fstat on the open descriptor checks the very file that is read, whatever happens to
    // the path meanwhile.
    struct stat st {};
    if (fstat(fd, &st) != 0) return notAvailable("cannot stat " + path.string());
    if (!S_ISREG(st.st_mode)) return notAvailable(path.string() + " is not a regular file");
    // Bits outside owner read and write are refused: 0600 and 0400 leave 0, while 0640 leaves 0040
    // and fails, as does a set-user-ID bit.
    if ((st.st_mode & 07777 & ~mode_t(0600)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        return notAvailable(path.string() + " has mode " + mode + ", wider than 0600");
    }
    if (st.st_size != static_cast<off_t>(kKeyFileSize))
        return notAvailable(path.string() + " has " + std::to_string(st.st_size) + " bytes, not 32");
    Bytes key(kKeyFileSize);
    size_t got = 0;
    while (got < key.size()) {
        ssize_t n = ::read(fd, key.data() + got, key.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return notAvailable("cannot read " + path.string());
        got += static_cast<size_t>(n);
    }
    return key;
}

// Writes a fresh key to a temporary file and links it into place: link() neither follows a
// link at the target nor replaces an existing file, and readers never see a partial key.
Status createKeyFile(const fs::path& path) {
    std::string tmp = (path.parent_path() / ".keychain.key.XXXXXX").string();
    int fd = mkstemp(tmp.data());
    if (fd < 0) return notAvailable("cannot create a key file in " + path.parent_path().string());
    auto key = randomBytes(kKeyFileSize);
    bool ok = key.ok() && fchmod(fd, 0600) == 0;
    for (size_t done = 0; ok && done < kKeyFileSize;) {
        ssize_t n = ::write(fd, key->data() + done, kKeyFileSize - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    // The key must be on disk before its name appears; otherwise a crash could leave an empty or
    // partial file under the final path.
    ok = ok && fsync(fd) == 0;
    ::close(fd);
    // EEXIST means another process linked its key first. That counts as success: this key is
    // dropped and loadKey() reads the winner's on its second attempt.
    if (ok && ::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) ok = false;
    ::unlink(tmp.c_str());
    if (!ok) return notAvailable("cannot write " + path.string());
    return {};
}

// Two attempts are enough for a first start: the first finds no file and creates one, the second
// opens it. An error other than a missing file ends the loop at once.
Result<Bytes> loadKey(const fs::path& path, bool databaseHasItems) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            auto key = readKeyFile(path, fd);
            ::close(fd);
            return key;
        }
        if (errno == ELOOP) return notAvailable(path.string() + " is a symbolic link");
        if (errno != ENOENT) return notAvailable("cannot open " + path.string() + ": " + std::strerror(errno));
        // Items sealed under a lost key cannot be read; a new key would only hide that.
        if (databaseHasItems) return notAvailable(path.string() + " is missing but the database holds items");
        KESTROS_RETURN_IF_ERROR(createKeyFile(path));
    }
    return notAvailable("cannot open " + path.string());
}

Bytes associatedData(const ItemRow& row) {
    // Length-prefixed, so that no two identities give the same bytes.
    Bytes out = {'k', 'c', '1'};
    // The service "ab" becomes 00 00 00 02 61 62, so "ab" with account "c" and "a" with account
    // "bc" give different bytes. Changing the order or format here would make stored items
    // unreadable.
    for (const std::string* part : {&row.cls, &row.service, &row.account, &row.accessGroup}) {
        uint32_t n = static_cast<uint32_t>(part->size());
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(n >> shift));
        out.insert(out.end(), part->begin(), part->end());
    }
    return out;
}

std::unique_ptr<Store>& currentStore() {
    static std::unique_ptr<Store> store;
    return store;
}

// WHERE clause over fixed column names; every value is a bound parameter.
std::string whereClause(const Filter& f) {
    // bindFilter() must number the same fields in the same order: with service and label set, the
    // clause has three placeholders, bound as 1 class, 2 service, 3 label. A label or generic
    // condition never matches rows where that column is NULL.
    std::string sql = " WHERE class = ?";
    if (f.service) sql += " AND svce = ?";
    if (f.account) sql += " AND acct = ?";
    if (f.accessGroup) sql += " AND agrp = ?";
    if (f.label) sql += " AND labl = ?";
    if (f.accessible) sql += " AND pdmn = ?";
    if (f.generic) sql += " AND gena = ?";
    return sql;
}

void bindFilter(sqlite3_stmt* s, const Filter& f) {
    int i = 1;
    bindText(s, i++, f.cls);
    for (const auto* v : {&f.service, &f.account, &f.accessGroup, &f.label, &f.accessible})
        if (*v) bindText(s, i++, **v);
    if (f.generic) bindBlob(s, i++, *f.generic);
}

}  // namespace

std::mutex& Store::mutex() {
    static std::mutex m;
    return m;
}

Store::~Store() {
    // After a fork the child must not close the parent's connection, so it only drops the pointer.
    if (db_ && pid_ == getpid()) sqlite3_close_v2(db_);
    std::fill(key_.begin(), key_.end(), 0);
}

void Store::resetForTests() {
    std::lock_guard lock(mutex());
    currentStore().reset();
}

fs::path Store::storeDirectory() {
    // Each device account keeps its own store under its home: the files are their owner's alone,
    // so a daemon running as its own user could not open the system one. Root, and a user the
    // device does not know (a test runner), keep the system location.
    const uid_t uid = ::geteuid();
    if (uid != 0)
        if (auto u = root::userForUid(uid)) return u->home / "Library/Keychains";
    return root::path("/var/Keychains");
}

// Takes no lock, although it changes the pointer that resetForTests() resets under mutex(); the
// caller must hold that mutex. For the same reason it resets the store directly: calling
// resetForTests() here would lock the mutex twice.
OSStatus Store::current(Store** out) {
    static std::once_flag once;
    std::call_once(once, [] { registerSingletonReset([] { resetForTests(); }); });
    auto& store = currentStore();
    if (store && store->pid_ != getpid()) {
        // A connection must not be used across fork(); the child leaves the parent's alone.
        store->db_ = nullptr;
        store.reset();
    }
    const fs::path dir = storeDirectory();
    if (store && (store->root_ != root::deviceRoot() || store->dir_ != dir)) store.reset();
    if (!store) {
        auto opened = openAt(dir);
        if (!opened.ok()) return statusOf(opened.error());
        store = std::move(opened).value();
    }
    *out = store.get();
    return errSecSuccess;
}

Result<std::unique_ptr<Store>> Store::openAt(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return notAvailable("cannot create " + dir.string());
    ::chmod(dir.c_str(), 0700);

    // Owned from here on, so the early returns below close the connection; SQLite usually gives a
    // handle to close even when opening fails. pid_ has to be set before that, as the destructor
    // compares it.
    std::unique_ptr<Store> store(new Store);
    store->root_ = root::deviceRoot();
    store->dir_ = dir;
    store->pid_ = getpid();
    fs::path dbPath = dir / "keychain.db";
    int rc = sqlite3_open_v2(dbPath.c_str(), &store->db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX |
                                 SQLITE_OPEN_NOFOLLOW,
                             nullptr);
    if (rc != SQLITE_OK) return notAvailable("cannot open " + dbPath.string());
    ::chmod(dbPath.c_str(), 0600);
    // Set before the first statement, since switching to WAL or creating the table may already
    // have to wait for another process.
    sqlite3_busy_timeout(store->db_, kBusyTimeoutMs);
    KESTROS_RETURN_IF_ERROR(exec(store->db_, "PRAGMA journal_mode=WAL"));
    KESTROS_RETURN_IF_ERROR(exec(store->db_, kSchema));

    // Asked before the key is loaded: only an empty database may get a new key.
    Stmt count = prepare(store->db_, "SELECT EXISTS (SELECT 1 FROM items)");
    if (!count || sqlite3_step(count.get()) != SQLITE_ROW)
        return notAvailable(std::string("database: ") + sqlite3_errmsg(store->db_));
    bool hasItems = sqlite3_column_int(count.get(), 0) != 0;
    auto key = loadKey(dir / "keychain.key", hasItems);
    if (!key.ok()) return key.error();
    store->key_ = std::move(key).value();
    return store;
}

// IMMEDIATE takes the write lock at once, so a read followed by a write in the same transaction
// cannot fail halfway because another process wrote first.
OSStatus Store::begin() {
    int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? errSecSuccess : sqlStatus(rc);
}

OSStatus Store::commit() {
    int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        // A COMMIT that fails with SQLITE_BUSY leaves the transaction open, and the next begin()
        // on this connection would then fail.
        rollback();
        return sqlStatus(rc);
    }
    return errSecSuccess;
}

void Store::rollback() { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }

Result<std::vector<ItemRow>> Store::select(const Filter& filter, size_t limit) {
    std::string sql =
        "SELECT id, class, svce, acct, agrp, gena, labl, pdmn, cdat, mdat, data FROM items" +
        whereClause(filter) + " ORDER BY id";
    if (limit) sql += " LIMIT " + std::to_string(limit);  // a number of ours, not a caller's text
    Stmt s = prepare(db_, sql);
    if (!s) return statusError(errSecInternalComponent, sqlite3_errmsg(db_));
    bindFilter(s.get(), filter);
    std::vector<ItemRow> rows;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        ItemRow r;
        r.id = sqlite3_column_int64(s.get(), 0);
        r.cls = columnText(s.get(), 1);
        r.service = columnText(s.get(), 2);
        r.account = columnText(s.get(), 3);
        r.accessGroup = columnText(s.get(), 4);
        // The column type tells a missing value from an empty one; both come back from
        // columnBlob() as empty bytes.
        if (sqlite3_column_type(s.get(), 5) != SQLITE_NULL) r.generic = columnBlob(s.get(), 5);
        if (sqlite3_column_type(s.get(), 6) != SQLITE_NULL) r.label = columnText(s.get(), 6);
        r.accessible = columnText(s.get(), 7);
        r.created = sqlite3_column_double(s.get(), 8);
        r.modified = sqlite3_column_double(s.get(), 9);
        r.sealed = columnBlob(s.get(), 10);
        rows.push_back(std::move(r));
    }
    if (rc != SQLITE_DONE) return statusError(sqlStatus(rc), sqlite3_errmsg(db_));
    return rows;
}

namespace {
// Placeholders 1 to 10 follow the column order that insert() and replace() share; replace() adds
// the id as 11.
void bindRowColumns(sqlite3_stmt* s, const ItemRow& row) {
    bindText(s, 1, row.cls);
    bindText(s, 2, row.service);
    bindText(s, 3, row.account);
    bindText(s, 4, row.accessGroup);
    if (row.generic) bindBlob(s, 5, *row.generic);
    else sqlite3_bind_null(s, 5);
    if (row.label) bindText(s, 6, *row.label);
    else sqlite3_bind_null(s, 6);
    bindText(s, 7, row.accessible);
    sqlite3_bind_double(s, 8, row.created);
    sqlite3_bind_double(s, 9, row.modified);
    bindBlob(s, 10, row.sealed);
}
}  // namespace

OSStatus Store::insert(ItemRow& row) {
    Stmt s = prepare(db_,
                     "INSERT INTO items (class, svce, acct, agrp, gena, labl, pdmn, cdat, mdat, data)"
                     " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!s) return errSecInternalComponent;
    bindRowColumns(s.get(), row);
    int rc = sqlite3_step(s.get());
    // Masking keeps the primary code: a UNIQUE violation is 2067 in extended form, and 2067 & 0xff
    // is 19, SQLITE_CONSTRAINT.
    if (rc != SQLITE_DONE) return sqlStatus(sqlite3_extended_errcode(db_) & 0xff);
    row.id = sqlite3_last_insert_rowid(db_);
    return errSecSuccess;
}

OSStatus Store::replace(const ItemRow& row) {
    Stmt s = prepare(db_,
                     "UPDATE items SET class = ?, svce = ?, acct = ?, agrp = ?, gena = ?, labl = ?,"
                     " pdmn = ?, cdat = ?, mdat = ?, data = ? WHERE id = ?");
    if (!s) return errSecInternalComponent;
    bindRowColumns(s.get(), row);
    sqlite3_bind_int64(s.get(), 11, row.id);
    int rc = sqlite3_step(s.get());
    return rc == SQLITE_DONE ? errSecSuccess : sqlStatus(sqlite3_extended_errcode(db_) & 0xff);
}

Result<int> Store::remove(const Filter& filter) {
    Stmt s = prepare(db_, "DELETE FROM items" + whereClause(filter));
    if (!s) return statusError(errSecInternalComponent, sqlite3_errmsg(db_));
    bindFilter(s.get(), filter);
    int rc = sqlite3_step(s.get());
    if (rc != SQLITE_DONE) return statusError(sqlStatus(rc), sqlite3_errmsg(db_));
    // The number of rows the DELETE removed; zero is success here, and deleteItems() turns it into
    // errSecItemNotFound.
    return sqlite3_changes(db_);
}

Result<Bytes> Store::seal(const ItemRow& identity, const Bytes& plaintext) {
    auto box = aesGcmSeal(key_, plaintext, associatedData(identity));
    if (!box.ok()) return box.error();
    return box->combined();
}

// The associated data is rebuilt from the row's present fields, so a ciphertext moved to a row of
// another identity, or a row whose account was edited, fails authentication.
Result<Bytes> Store::open(const ItemRow& row) {
    auto box = SealedBox::fromCombined(row.sealed);
    if (!box.ok()) return box.error();
    return aesGcmOpen(key_, *box, associatedData(row));
}

}  // namespace kestros::keychain::detail
