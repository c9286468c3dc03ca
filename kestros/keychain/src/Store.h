#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/security/Status.h"

struct sqlite3;

namespace kestros::keychain::detail {

using Bytes = std::vector<uint8_t>;
using security::OSStatus;

// One stored item as its row holds it; data stays sealed until open() is asked for it.
struct ItemRow {
    int64_t id = 0;
    std::string cls, service, account, accessGroup;
    std::optional<Bytes> generic;
    std::optional<std::string> label;
    std::string accessible;
    double created = 0, modified = 0;
    Bytes sealed;
};

// Equality conditions on the searchable columns; unset fields match anything.
struct Filter {
    std::string cls;
    std::optional<std::string> service, account, accessGroup, label, accessible;
    std::optional<Bytes> generic;
};

// The database and the data key of one device root, opened by one process. Callers hold the
// store's lock (via withStore) for the whole of an operation.
class Store {
public:
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Runs fn with the process's store for the current device root, opening it first when
    // needed; errSecNotAvailable (and a log line) when the database or key cannot be opened.
    template <class Fn>
    static OSStatus withStore(Fn&& fn) {
        std::lock_guard lock(mutex());
        Store* store = nullptr;
        OSStatus status = current(&store);
        if (status != security::errSecSuccess) return status;
        return fn(*store);
    }

    // A write transaction (BEGIN IMMEDIATE, so concurrent writers wait on the busy timeout
    // instead of failing when upgrading a read lock).
    OSStatus begin();
    OSStatus commit();
    void rollback();

    // Matching rows in insertion order, at most limit (0: no limit).
    Result<std::vector<ItemRow>> select(const Filter& filter, size_t limit);
    // errSecDuplicateItem on an identity that exists. Sets row.id.
    OSStatus insert(ItemRow& row);
    // Rewrites every column of the row with row.id.
    OSStatus replace(const ItemRow& row);
    // Number of rows deleted, or an error status.
    Result<int> remove(const Filter& filter);

    // Data sealed to the row identity (class, service, account, access group) and opened again.
    Result<Bytes> seal(const ItemRow& identity, const Bytes& plaintext);
    Result<Bytes> open(const ItemRow& row);

    static void resetForTests();

private:
    Store() = default;
    static std::mutex& mutex();
    static OSStatus current(Store** out);
    static Result<std::unique_ptr<Store>> openAt(const std::filesystem::path& dir);
    // Where the running account's store lives.
    static std::filesystem::path storeDirectory();

    sqlite3* db_ = nullptr;
    Bytes key_;
    std::filesystem::path root_;
    std::filesystem::path dir_;
    int pid_ = 0;
};

}  // namespace kestros::keychain::detail
