#include "PeltoCalendar/AGXSideTableContext/AGXSideTableContext.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <mutex>
#include <system_error>

#include "PeltoCalendar/AGXPSTDataProvider.h"
#include "kestros/base/Assert.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/calendar/CalendarLibrary.h"
#include "kestros/log/Log.h"
#include "kestros/root/Users.h"

namespace peltocalendar {

namespace cal = kestros::calendar;
namespace fs = std::filesystem;
using cal::Predicate;
using Op = cal::Predicate::Op;

namespace {

// The account the notification server runs as.
constexpr char kDeviceUser[] = "mobile";

struct ModelCache {
    std::mutex mutex;
    std::optional<fs::path> testPath;
    std::optional<fs::path> loadedFrom;
    cal::ManagedObjectModelPtr model;
};

ModelCache& modelCache() {
    static ModelCache* cache = new ModelCache();
    return *cache;
}

std::string errorText(const kestros::Error& e) { return e.description(); }

std::string userInfoText(const kestros::Error& e) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : e.userInfo()) {
        std::string v = std::visit(
            [](const auto& x) -> std::string {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, std::string>) return x;
                else return fmt::format("{}", x);
            },
            value);
        out += fmt::format("{}{} = {}", first ? "" : "; ", key, v);
        first = false;
    }
    if (e.underlying()) out += fmt::format("{}underlying = {}", first ? "" : "; ", e.underlying()->description());
    return out + "}";
}

// The store options: migrate and infer automatically; no file protection, so that alarms fire
// while the device is locked.
cal::StoreOptions storeOptions() {
    cal::StoreOptions options;
    options.migratePersistentStoresAutomatically = true;
    options.inferMappingModelAutomatically = true;
    options.fileProtection = false;
    return options;
}

cal::FetchRequest alarmRequest(cal::PredicatePtr predicate, bool sortByFireTime, size_t limit, bool pending) {
    cal::FetchRequest r;
    r.entityName = kAGXSideTableAlarmEntity;
    r.predicate = std::move(predicate);
    if (sortByFireTime) r.sortDescriptors.push_back({"fireTime", true});
    r.fetchLimit = limit;
    r.includesPendingChanges = pending;
    return r;
}

// Creates the missing folders of `dir` with mode 0700 each.
bool createPrivateDirectories(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return true;
    if (dir.has_parent_path() && dir.parent_path() != dir && !createPrivateDirectories(dir.parent_path())) return false;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return fs::is_directory(dir, ec);
}

}  // namespace

// ---- Creation ----

AGXSideTableContextPtr AGXSideTableContext::sideTableContext() { return sideTableContextWithPath(std::nullopt); }

AGXSideTableContextPtr AGXSideTableContext::sideTableContextWithPath(const std::optional<std::string>& path) {
    AGXSideTableContextPtr context = initWithPath(path);
    const auto& coordinator = context->persistentStoreCoordinator();
    if (!coordinator || !coordinator->hasStore()) {
        kestros::log::message(kestros::log::kErr,
                              "{} - Failed to create a valid persistent coordinator or store; context will be nil!",
                              "+[AGXSideTableContext sideTableContextWithPath:]");
        return nullptr;
    }
    return context;
}

AGXSideTableContextPtr AGXSideTableContext::initWithPath(const std::optional<std::string>& path) {
    AGXSideTableContextPtr context(new AGXSideTableContext());
    context->path_ = path;
    if (auto coordinator = context->_persistentStoreCoordinator()) context->setPersistentStoreCoordinator(std::move(coordinator));
    context->setUndoManagerEnabled(false);
    context->setMergePolicy(cal::MergePolicy::StoreTrumps);
    return context;
}

void AGXSideTableContext::setModelPathForTesting(std::optional<fs::path> momdPath) {
    auto& cache = modelCache();
    std::lock_guard lock(cache.mutex);
    cache.testPath = std::move(momdPath);
    cache.model.reset();
    cache.loadedFrom.reset();
}

cal::ManagedObjectModelPtr AGXSideTableContext::_managedObjectModel() {
    auto& cache = modelCache();
    std::optional<fs::path> modelPath;
    {
        std::lock_guard lock(cache.mutex);
        modelPath = cache.testPath;
    }
    if (!modelPath) {
        // The compiled model is a folder: find the model file inside it.
        if (auto bundle = AGXPluginBundle()) {
            const std::string folder = std::string(kAGXSideTableModelName) + "." + kAGXSideTableModelType;
            if (auto file = bundle->pathForResource(kAGXSideTableModelName, "mom", folder)) modelPath = file->parent_path();
        }
    }
    std::error_code ec;
    if (!modelPath || !fs::exists(*modelPath, ec)) kestros::assertionFailed("Couldn't get modelPath.");
    std::lock_guard lock(cache.mutex);
    if (cache.model && cache.loadedFrom == *modelPath) return cache.model;
    auto model = cal::ManagedObjectModel::load(*modelPath);
    if (!model) {
        // The installed plug-in is broken: nothing of the engine can work without its model.
        kestros::log::message(kestros::log::kCrit, "Failed to load schema at {}", modelPath->string());
        kestros::assertionFailed(fmt::format("Failed to load schema at {}", modelPath->string()));
    }
    cache.model = *model;
    cache.loadedFrom = *modelPath;
    return cache.model;
}

cal::PersistentStoreCoordinatorPtr AGXSideTableContext::_persistentStoreCoordinator() {
    auto coordinator = cal::PersistentStoreCoordinator::create(_managedObjectModel());
    auto storePath = _pathForPersistentStore();
    if (!storePath) return nullptr;
    kestros::Status added = coordinator->addPersistentStore(*storePath, storeOptions());
    if (added) return coordinator;

    kestros::log::message(kestros::log::kErr, "Error while importing {}, {}\n\nCreating new database...",
                          errorText(added.error()), userInfoText(added.error()));
    if (!_removeSqliteFiles(coordinator)) {
        kestros::log::message(kestros::log::kErr, "{} - Unable to remove sqlite files",
                              "-[AGXSideTableContext _persistentStoreCoordinator]");
        return nullptr;
    }
    kestros::Status again = coordinator->addPersistentStore(*storePath, storeOptions());
    if (again) {
        kestros::log::message(kestros::log::kNotice, "Created new database successfully.");
        return coordinator;
    }
    kestros::log::message(kestros::log::kErr, "Second Error while creating new database {}, {}\n\n",
                          errorText(again.error()), userInfoText(again.error()));
    return nullptr;
}

bool AGXSideTableContext::_removeSqliteFiles(const cal::PersistentStoreCoordinatorPtr& creating) {
    cal::PersistentStoreCoordinatorPtr coordinator = persistentStoreCoordinator();
    if (!coordinator) coordinator = creating ? creating : cal::PersistentStoreCoordinator::create(_managedObjectModel());
    auto storePath = _pathForPersistentStore();
    if (!storePath) return false;
    kestros::Status destroyed = coordinator->destroyPersistentStore(*storePath);
    if (!destroyed) {
        kestros::log::message(kestros::log::kErr, "Unable to recover by deleting old database! {}, {}\n\n",
                              errorText(destroyed.error()), userInfoText(destroyed.error()));
        return false;
    }
    return true;
}

// ---- Paths ----

std::optional<fs::path> AGXSideTableContext::rootDirectory() const {
    if (path_) return fs::path(*path_);
    auto user = kestros::root::user(kDeviceUser);
    if (!user) return std::nullopt;
    fs::path dir = kestros::root::homePath(kDeviceUser, kAGXSideTableHomeRelativeDirectory);
    createPrivateDirectories(dir);
    return dir;
}

std::optional<fs::path> AGXSideTableContext::_pathForPersistentStore() const {
    auto root = rootDirectory();
    if (!root) return std::nullopt;
    return *root / kAGXSideTableStoreFileName;
}

std::string AGXSideTableContext::description() const {
    auto store = _pathForPersistentStore();
    return fmt::format("<AGXSideTableContext {}; store = {}>", static_cast<const void*>(this),
                       store ? store->string() : std::string("(null)"));
}

// ---- Alarm rows ----

std::vector<AGXSideAlarmPtr> AGXSideTableContext::fetchAlarms(const cal::PredicatePtr& predicate, bool sortByFireTime,
                                                              size_t limit) {
    // The saved state only: rows this context inserted, deleted or changed count as stored.
    auto rows = executeFetchRequest(alarmRequest(predicate, sortByFireTime, limit, false));
    std::vector<AGXSideAlarmPtr> out;
    if (!rows) return out;
    out.reserve(rows->size());
    for (auto& row : *rows) out.push_back(std::make_shared<AGXSideAlarm>(std::move(row)));
    return out;
}

std::vector<AGXSideAlarmPtr> AGXSideTableContext::_alarmsMatchingPredicate(const cal::PredicatePtr& predicate) {
    return fetchAlarms(predicate, false);
}

void AGXSideTableContext::deleteAllAlarms() {
    for (const auto& alarm : _alarmsMatchingPredicate(nullptr)) deleteObject(alarm->managedObject());
}

AGXSideAlarmPtr AGXSideTableContext::insertNewAlarm() {
    auto object = insertNewObjectForEntityForName(kAGXSideTableAlarmEntity);
    if (!object) return nullptr;
    return std::make_shared<AGXSideAlarm>(std::move(object));
}

void AGXSideTableContext::reinsertAlarm(const AGXSideAlarmPtr& alarm) {
    if (alarm) insertObject(alarm->managedObject());
}

void AGXSideTableContext::deleteAlarm(const AGXSideAlarmPtr& alarm) {
    if (alarm) deleteObject(alarm->managedObject());
}

std::optional<double> AGXSideTableContext::nextAlarmFireTime() {
    auto rows = fetchAlarms(Predicate::compare("fireTime", Op::Greater, cal::CalSimulatedDateForNow()), true, 1);
    if (rows.empty()) return std::nullopt;
    return rows.front()->fireTime();
}

std::vector<AGXSideAlarmPtr> AGXSideTableContext::alarmsBetweenStartDate(double startDate, double endDate) {
    return fetchAlarms(Predicate::andPredicates({Predicate::compare("fireTime", Op::GreaterOrEqual, startDate),
                                                 Predicate::compare("fireTime", Op::LessOrEqual, endDate)}),
                       true);
}

std::vector<AGXSideAlarmPtr> AGXSideTableContext::delayedProximityAlarms() {
    return fetchAlarms(Predicate::compare("isDelayedProximityAlarm", Op::Equal, true), true);
}

std::vector<AGXSideAlarmPtr> AGXSideTableContext::refiringAlarms() {
    return fetchAlarms(Predicate::andPredicates({Predicate::compare("refiring", Op::Equal, true),
                                                 Predicate::compare("fireTime", Op::Less, cal::CalSimulatedDateForNow())}),
                       true);
}

bool AGXSideTableContext::refiringAlarmAlreadyExists(int32_t alarmID) {
    return !fetchAlarms(Predicate::andPredicates({Predicate::compare("refiring", Op::Equal, true),
                                                  Predicate::compare("alarmID", Op::Equal, int64_t(alarmID)),
                                                  Predicate::compare("fireTime", Op::Less, cal::CalSimulatedDateForNow())}),
                        false)
                .empty();
}

// ---- Settings ----

cal::ManagedObjectPtr AGXSideTableContext::_settingForKey(const std::string& key) {
    cal::FetchRequest r;
    r.entityName = kAGXSideTableSettingEntity;
    r.predicate = Predicate::compare("key", Op::Equal, key);
    r.fetchLimit = 1;
    r.includesPendingChanges = true;
    auto rows = executeFetchRequest(r);
    if (!rows || rows->empty()) return nullptr;
    return rows->front();
}

std::optional<std::string> AGXSideTableContext::settingForKey(const std::string& key) {
    auto row = _settingForKey(key);
    if (!row) return std::nullopt;
    return row->stringValue("value");
}

void AGXSideTableContext::setSetting(const std::optional<std::string>& value, const std::string& key) {
    auto row = _settingForKey(key);
    if (!row) {
        row = insertNewObjectForEntityForName(kAGXSideTableSettingEntity);
        if (!row) return;
        row->setString("key", key);
    }
    row->setString("value", value);
}

}  // namespace peltocalendar
