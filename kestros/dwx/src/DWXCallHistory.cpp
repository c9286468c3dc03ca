#include "kestros/dwx/DWXCallHistory.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include "kestros/log/Log.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace {

// Never destroyed: calls are recorded on queue threads, which may still run while the process exits.
std::mutex& gMutex = *new std::mutex;
std::shared_ptr<DWXCallHistoryStore>& gInstance = *new std::shared_ptr<DWXCallHistoryStore>;

constexpr const char* kPath = "/var/mobile/Library/CallHistoryDB/CallHistory.storedata";
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS call (unique_id TEXT PRIMARY KEY, caller_id TEXT, iso_country_code TEXT, "
    "duration REAL, call_type INTEGER, bytes_of_data_used INTEGER, date REAL, read INTEGER, call_status INTEGER, "
    "caller_network_name TEXT, caller_id_availability INTEGER)";

sqlite3* handle(void* p) { return static_cast<sqlite3*>(p); }

kestros::Error sqliteError(sqlite3* db, const char* what) {
    return kestros::Error("DWXCallHistoryErrorDomain", db ? sqlite3_errcode(db) : -1,
                          fmt::format("{}: {}", what, db ? sqlite3_errmsg(db) : "no database"));
}

std::string text(sqlite3_stmt* s, int i) {
    auto* t = sqlite3_column_text(s, i);
    return t ? reinterpret_cast<const char*>(t) : "";
}

}  // namespace

const char* DWXRecentCall::callTypeAsString(int t) {
    switch (t) {
        case DWXRecentCallTypeNormal: return "kDWXRecentCallTypeNormal";
        case DWXRecentCallTypeVisoralAudio: return "kDWXRecentCallTypeVisoralAudio";
        case DWXRecentCallTypeVisoralVideo: return "kDWXRecentCallTypeVisoralVideo";
        default: return "kDWXRecentCallTypeOther";
    }
}

std::string DWXRecentCall::descriptionForShortcutItem() const {
    // The caller's number stays out of descriptions that reach logs.
    return fmt::format("<DWXRecentCall: {} uniqueId={} callType={} callerId={} callerNameForDisplay={} "
                       "callerIdSubStringForDisplay={} callerIdIsBlocked={} addressBookRecordId={}>",
                       static_cast<const void*>(this), uniqueId, callTypeAsString(callType),
                       callerId.empty() ? "(null)" : "<redacted>", callerNetworkName.empty() ? "(null)" : "<redacted>",
                       "(null)", callerIdAvailability == 1 ? 1 : 0, "(null)");
}

std::shared_ptr<DWXCallHistoryStore> DWXCallHistoryStore::sharedInstance() {
    std::lock_guard lock(gMutex);
    if (!gInstance) gInstance = std::shared_ptr<DWXCallHistoryStore>(new DWXCallHistoryStore());
    return gInstance;
}

void DWXCallHistoryStore::resetForTests() {
    std::lock_guard lock(gMutex);
    gInstance.reset();
}

DWXCallHistoryStore::~DWXCallHistoryStore() {
    if (db_) sqlite3_close(handle(db_));
}

kestros::Status DWXCallHistoryStore::open() const {
    if (db_) return {};
    auto path = kestros::root::path(kPath);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        auto e = sqliteError(db, "open call history");
        sqlite3_close(db);
        return e;
    }
    if (sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        auto e = sqliteError(db, "create call history");
        sqlite3_close(db);
        return e;
    }
    db_ = db;
    return {};
}

kestros::Status DWXCallHistoryStore::addToCallHistory(const DWXRecentCall& r) {
    {
        std::lock_guard lock(m_);
        if (auto s = open(); !s) return s;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(handle(db_), "INSERT OR REPLACE INTO call VALUES (?,?,?,?,?,?,?,?,?,?,?)", -1, &st,
                               nullptr) != SQLITE_OK)
            return sqliteError(handle(db_), "prepare");
        sqlite3_bind_text(st, 1, r.uniqueId.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, r.callerId.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, r.isoCountryCode.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(st, 4, r.duration);
        sqlite3_bind_int(st, 5, r.callType);
        if (r.bytesOfDataUsed) sqlite3_bind_int64(st, 6, *r.bytesOfDataUsed);
        else sqlite3_bind_null(st, 6);
        sqlite3_bind_double(st, 7, r.date);
        sqlite3_bind_int(st, 8, r.read ? 1 : 0);
        sqlite3_bind_int(st, 9, r.callStatus);
        sqlite3_bind_text(st, 10, r.callerNetworkName.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 11, r.callerIdAvailability);
        int rc = sqlite3_step(st);
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) return sqliteError(handle(db_), "insert");
    }
    (void)kestros::notify::DistributedCenter::defaultCenter().post(DWXCallHistorySavedDistributedNotification);
    return {};
}

std::vector<DWXRecentCall> DWXCallHistoryStore::recentCalls() const {
    std::vector<DWXRecentCall> out;
    std::lock_guard lock(m_);
    if (!open()) return out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(handle(db_), "SELECT * FROM call ORDER BY date DESC", -1, &st, nullptr) != SQLITE_OK) return out;
    while (sqlite3_step(st) == SQLITE_ROW) {
        DWXRecentCall r;
        r.uniqueId = text(st, 0);
        r.callerId = text(st, 1);
        r.isoCountryCode = text(st, 2);
        r.duration = sqlite3_column_double(st, 3);
        r.callType = sqlite3_column_int(st, 4);
        if (sqlite3_column_type(st, 5) != SQLITE_NULL) r.bytesOfDataUsed = sqlite3_column_int64(st, 5);
        r.date = sqlite3_column_double(st, 6);
        r.read = sqlite3_column_int(st, 7) != 0;
        r.callStatus = sqlite3_column_int(st, 8);
        r.callerNetworkName = text(st, 9);
        r.callerIdAvailability = sqlite3_column_int(st, 10);
        out.push_back(std::move(r));
    }
    sqlite3_finalize(st);
    return out;
}

std::vector<DWXRecentCall> DWXCallHistoryStore::unreadRecentCalls() const {
    std::vector<DWXRecentCall> out;
    for (auto& r : recentCalls())
        if (!r.read) out.push_back(std::move(r));
    return out;
}
