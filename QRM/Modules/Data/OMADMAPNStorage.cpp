#include "QRM/Modules/Data/OMADMAPNStorage.h"

#include <cerrno>
#include <cstdlib>

#include "QRM/Modules/Data/APNRecord.h"
#include "QRM/Modules/Data/DataServiceQueries.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "kestros/base/Singleton.h"
#include "kestros/keychain/Keychain.h"
#include "kestros/prefs/Preferences.h"

namespace {

using kestros::plist::Value;
namespace prefs = kestros::prefs;
namespace keychain = kestros::keychain;

constexpr const char* kApnsKey = "apns";
constexpr size_t kFieldCount = 9;
constexpr size_t kPasswordField = 8;
constexpr uint32_t kMaskOMADM = 0x1000;
constexpr uint32_t kMaskWirelessModem = 0x30;
constexpr uint32_t kMaskWirelessModemTraffic = 0x10;

fku::StaticLogger logger(const char* op) { return makeStaticLogger(std::string("DATA:oma-apn:") + op); }

std::mutex gTestMutex;
std::optional<bool> gUseOMADMForTesting;

bool useOMADMValues() {
    {
        std::lock_guard lock(gTestMutex);
        if (gUseOMADMForTesting) return *gUseOMADMForTesting;
    }
    return useAPNValuesFromOMADM();
}

std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> out;
    size_t start = 0;
    while (out.size() < kFieldCount) {
        size_t comma = line.find(',', start);
        out.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

std::string valueOf(const std::string& field) { return field == "null" ? std::string() : field; }

// The password field of a line, and the line with it emptied.
std::pair<std::string, std::string> takePassword(const std::string& line) {
    std::vector<std::string> f = splitFields(line);
    if (f.size() <= kPasswordField) return {line, {}};
    std::string password = valueOf(f[kPasswordField]);
    f[kPasswordField] = "null";
    std::string out;
    for (size_t i = 0; i < f.size(); ++i) out += (i ? "," : "") + f[i];
    return {out, password};
}

std::string withPassword(const std::string& line, const std::string& password) {
    std::vector<std::string> f = splitFields(line);
    if (f.size() <= kPasswordField || f[kPasswordField] != "null" || password.empty()) return line;
    f[kPasswordField] = password;
    std::string out;
    for (size_t i = 0; i < f.size(); ++i) out += (i ? "," : "") + f[i];
    return out;
}

Value keychainQuery(size_t line) {
    return Value::dictionary({{keychain::kClass, Value(keychain::kClassGenericPassword)},
                              {keychain::kService, Value(kOMADMAPNDomain)},
                              {keychain::kAccount, Value("line." + std::to_string(line))}});
}

void forgetPasswords() {
    (void)keychain::deleteItems(Value::dictionary({{keychain::kClass, Value(keychain::kClassGenericPassword)},
                                                   {keychain::kService, Value(kOMADMAPNDomain)}}));
}

void storePassword(size_t line, const std::string& password) {
    kestros::plist::Dictionary item(keychainQuery(line));
    item.set(keychain::kValueData, Value(password));
    item.set(keychain::kAccessible, Value(keychain::kAccessibleAfterFirstUnlock));
    if (keychain::add(std::move(item).freeze()) != keychain::errSecSuccess)
        logger("save").logf(fku::level::kInfo, "APN password of line %zu not kept", line);
}

std::string readPassword(size_t line) {
    kestros::plist::Dictionary query(keychainQuery(line));
    query.set(keychain::kReturnData, true);
    Value result;
    if (keychain::copyMatching(std::move(query).freeze(), &result) != keychain::errSecSuccess) return {};
    return result.isData() ? std::string(result.dataValue().begin(), result.dataValue().end()) : std::string();
}

std::optional<Value> readLines() {
    auto stored = prefs::copyValue(kApnsKey, kOMADMAPNDomain, prefs::kCurrentUser, prefs::kCurrentHost);
    if (!stored || !stored->isArray()) return std::nullopt;
    kestros::plist::Array out;
    size_t i = 0;
    for (const Value& v : stored->elements()) {
        out.append(v.isString() ? Value(withPassword(v.stringValue(), readPassword(i))) : v);
        ++i;
    }
    return std::move(out).freeze();
}

std::unique_ptr<OMADM_APN_Storage>* gStorage = new std::unique_ptr<OMADM_APN_Storage>();
std::mutex gStorageMutex;

}  // namespace

std::optional<APNInfo> oma::parseAPNLine(const std::string& line, int32_t index) {
    std::vector<std::string> f = splitFields(line);
    if (f.empty() || f[0] != "1") return std::nullopt;
    f.resize(kFieldCount);
    APNInfo r;
    r.source = APNInfo::kOMA;
    r.index = index;
    r.typeMask = f[1] == "ota" ? kMaskOMADM : f[1] == "internet" ? 1u : f[1] == "pam" ? kMaskWirelessModem : 0u;
    r.techTypeMask = r.typeMask;
    r.name = valueOf(f[2]);
    r.allowedProtocolMask = f[3] == "IPv4" ? 1u : f[3] == "IPv6" ? 2u : f[3] == "IPv4v6" ? 3u : 0u;
    r.allowedProtocolMaskInRoaming = 0;
    r.defaultProtocolMask = 0;
    errno = 0;
    char* end = nullptr;
    unsigned long long inactivity = std::strtoull(f[4].c_str(), &end, 0);
    r.inactivity = end == f[4].c_str() || errno == ERANGE || inactivity > UINT32_MAX ? 0u : static_cast<uint32_t>(inactivity);
    r.technologyMask = f[5].find("LTE") != std::string::npos ? 40u : 8u;
    r.authType = f[6].empty() || f[6] == "null" ? "PAP" : f[6];
    r.userName = valueOf(f[7]);
    r.password = valueOf(f[8]);
    return r;
}

OMADM_APN_Storage& OMADM_APN_Storage::instance() {
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard lock(gStorageMutex);
            gStorage->reset();
        });
    });
    std::lock_guard lock(gStorageMutex);
    if (!*gStorage) {
        *gStorage = std::unique_ptr<OMADM_APN_Storage>(new OMADM_APN_Storage());
        (*gStorage)->refresh();
    }
    return **gStorage;
}

void OMADM_APN_Storage::setUseOMADMValuesForTesting(std::optional<bool> value) {
    std::lock_guard lock(gTestMutex);
    gUseOMADMForTesting = value;
}

void OMADM_APN_Storage::refresh() {
    std::lock_guard lock(mutex_);
    parse_locked(readLines());
}

bool OMADM_APN_Storage::setAPNs(const std::optional<Value>& lines) {
    logger("setAPNs").logf(fku::level::kInfo, "OMA APN(s) update");
    std::lock_guard lock(mutex_);
    forgetPasswords();
    std::optional<Value> stored;
    if (lines && lines->isArray()) {
        kestros::plist::Array a;
        size_t i = 0;
        for (const Value& v : lines->elements()) {
            if (v.isString()) {
                auto [line, password] = takePassword(v.stringValue());
                if (!password.empty()) storePassword(i, password);
                a.append(Value(line));
            } else {
                a.append(v);
            }
            ++i;
        }
        stored = std::move(a).freeze();
    }
    (void)prefs::setValue(kApnsKey, stored, kOMADMAPNDomain, prefs::kCurrentUser, prefs::kCurrentHost);
    if (!prefs::synchronize(kOMADMAPNDomain, prefs::kCurrentUser, prefs::kCurrentHost))
        logger("save").logf(fku::level::kInfo, "sync FAILED, not a problem");
    parse_locked(lines);
    return true;
}

void OMADM_APN_Storage::parse_locked(const std::optional<Value>& lines) {
    records_.clear();
    if (lines && lines->isArray() && lines->size() > 0 && useOMADMValues()) {
        fku::StaticLogger data = makeStaticLogger("DATA:");
        for (const Value& v : lines->elements()) {
            if (!v.isString() || v.stringValue().empty()) break;
            auto r = oma::parseAPNLine(v.stringValue(), 30 + static_cast<int32_t>(records_.size()));
            if (!r) continue;
            data.logf(fku::level::kInfo, "oma-apn: APNInfo= %s", apn::toString(*r).c_str());
            apn::restrictWirelessModemTypes(*r);
            records_.push_back(std::move(*r));
        }
    }
    fku::StaticLogger log = logger("apply");
    log.logf(fku::level::kInfo, "%zu APN(s)", records_.size());
    for (size_t i = 0; i < records_.size(); ++i) log.logf(fku::level::kInfo, "%zu, %s", i, apn::toString(records_[i]).c_str());
}

std::optional<APNInfo> OMADM_APN_Storage::getAPN(uint32_t typeMask, uint32_t technology,
                                                 const std::optional<APNInfo>& cb) const {
    std::lock_guard lock(mutex_);
    if (!cb || (cb->typeMask & typeMask) == 0) return std::nullopt;
    for (const APNInfo& r : records_) {
        if ((r.technologyMask & technology) == 0 || (r.typeMask & cb->typeMask) == 0) continue;
        APNInfo out = r;
        out.typeMask = cb->typeMask;
        out.techTypeMask = cb->techTypeMask;
        out.allowedProtocolMaskInRoaming = cb->allowedProtocolMaskInRoaming;
        out.defaultProtocolMask = cb->defaultProtocolMask;
        out.allowedProtocolMask = r.allowedProtocolMask & cb->allowedProtocolMask;
        return out;
    }
    return std::nullopt;
}

std::optional<Value> OMADM_APN_Storage::getAttachAPN(const std::optional<APNInfo>& cbInternetOnLTE) const {
    auto r = getAPN(1, 32, cbInternetOnLTE);
    if (!r) return std::nullopt;
    return apn::toDictionary(*r, apn::Credentials::kInclude);
}

size_t OMADM_APN_Storage::getAPNCount() const {
    std::lock_guard lock(mutex_);
    return records_.size();
}

bool OMADM_APN_Storage::allowsWirelessModem() const {
    std::lock_guard lock(mutex_);
    if (records_.empty()) return true;
    for (const APNInfo& r : records_) {
        if (r.typeMask & kMaskWirelessModemTraffic) return true;
    }
    return false;
}

void OMADM_APN_Storage::dump() const {
    fku::StaticLogger log = makeStaticLogger("DATA:");
    std::lock_guard lock(mutex_);
    log.logf(fku::level::kInfo, "OMADM_APN_Storage:");
    log.logf(fku::level::kInfo, "\t%lu APN(s) found", static_cast<unsigned long>(records_.size()));
    for (size_t i = 0; i < records_.size(); ++i)
        log.logf(fku::level::kInfo, "\tAPNx%zu: %s", i, apn::toString(records_[i]).c_str());
}
