#include "placerd/daemon/service/PLNTransactionLog.h"

#include <mutex>

#include "kestros/log/Log.h"
#include "placerd/daemon/PLNErrors.h"

namespace {
std::mutex gMutex;
std::vector<PLNTransactionRecord>& records() {
    static auto* r = new std::vector<PLNTransactionRecord>;
    return *r;
}
std::optional<PLNLogObject>& object() {
    static auto* o = new std::optional<PLNLogObject>;
    return *o;
}
}  // namespace

void PLNTransactionLog::setLogObject(PLNLogObject o) {
    std::lock_guard l(gMutex);
    object() = std::move(o);
}

std::optional<PLNLogObject> PLNTransactionLog::logObject() {
    std::lock_guard l(gMutex);
    return object();
}

void PLNTransactionLog::record(const std::string& scenario, int step, bool success, const std::string& identifier,
                               const std::string& text) {
    auto o = logObject();
    PLN_LOG(kestros::log::kDebug, "{}transaction {} step {} {} {} {}", o ? o->subsystem + "/" + o->category + ": " : std::string(),
            scenario, step, success ? "ok" : "failed", identifier, text);
    std::lock_guard l(gMutex);
    if (records().size() >= 256) records().erase(records().begin());
    records().push_back({scenario, step, success, identifier, text});
}

std::vector<PLNTransactionRecord> PLNTransactionLog::recordsForTests() {
    std::lock_guard l(gMutex);
    return records();
}

void PLNTransactionLog::clearForTests() {
    std::lock_guard l(gMutex);
    records().clear();
}
