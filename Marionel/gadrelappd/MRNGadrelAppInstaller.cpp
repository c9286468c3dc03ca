#include "Marionel/gadrelappd/MRNGadrelAppInstaller.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <system_error>

#include "Marionel/MarionelCommon/MRNError.h"
#include "Marionel/MarionelCommon/MRNLogs.h"
#include "Marionel/MarionelCommon/MRNTransport.h"
#include "Marionel/MarionelCommon/MRNUtils.h"
#include "Marionel/gadrelappd/MRNGadrelAppManager.h"
#include "Marionel/gadrelappd/MRNGadrelCacheManager.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Source.h"
#include "kestros/install/ArchiveCopier.h"
#include "kestros/install/PurgeableSpace.h"
#include "kestros/lks/Service.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/root/Users.h"
#include "kestros/usernotif/Alert.h"
#include "kestros/usernotif/UserNotification.h"

namespace marionel {

namespace fs = std::filesystem;
namespace ki = kestros::install;
namespace kp = kestros::plist;
using kestros::plist::Value;

namespace {

std::mutex gSharedMutex;
std::shared_ptr<MRNGadrelAppInstaller>& gShared = *new std::shared_ptr<MRNGadrelAppInstaller>();

kestros::time::Duration seconds(double s) {
    return std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(s));
}

// Alert texts: a localized format whose "%@" are filled in order.
std::string formatted(std::string format, std::initializer_list<std::string> args) {
    size_t at = 0;
    for (const auto& a : args) {
        at = format.find("%@", at);
        if (at == std::string::npos) break;
        format.replace(at, 2, a);
        at += a.size();
    }
    return format;
}

std::string kitString(const char* key) { return MRNUtils::localizedStringForSystemLanguage(key, kMRNVantleKitBundlePath); }

// Appends the file's bytes to out, one buffer at a time; false when it cannot be read whole.
bool appendFile(const fs::path& from, std::ofstream& out) {
    std::ifstream in(from, std::ios::binary);
    if (!in) return false;
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), std::streamsize(buffer.size()));
        const std::streamsize got = in.gcount();
        if (got > 0) out.write(buffer.data(), got);
    }
    return !in.bad() && bool(out);
}

bool writeChunk(const fs::path& file, const kp::Bytes& bytes) {
    std::error_code ec;
    fs::remove(file, ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// The staging folder's own path of a file; none when it resolves outside (a link placed there).
bool staysUnder(const fs::path& folder, const fs::path& file) {
    std::error_code ec;
    fs::path base = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    fs::path resolved = fs::weakly_canonical(file, ec);
    if (ec) return false;
    auto rel = resolved.lexically_relative(base);
    return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

// --- Creation --------------------------------------------------------------------------------

std::shared_ptr<MRNGadrelAppInstaller> MRNGadrelAppInstaller::sharedInstance() {
    static std::once_flag registered;
    std::call_once(registered, [] { kestros::registerSingletonReset([] { resetForTesting(); }); });
    std::lock_guard l(gSharedMutex);
    if (!gShared) gShared = std::make_shared<MRNGadrelAppInstaller>();
    return gShared;
}

void MRNGadrelAppInstaller::resetForTesting() {
    std::shared_ptr<MRNGadrelAppInstaller> old;
    {
        std::lock_guard l(gSharedMutex);
        old = std::move(gShared);
    }
}

MRNGadrelAppInstaller::MRNGadrelAppInstaller()
    : installerQueue_(kestros::dispatch::Queue::createSerial(kMRNInstallerQueueName)) {}

MRNGadrelAppInstaller::~MRNGadrelAppInstaller() {
    for (auto& [id, record] : installations_)
        if (record.timer) record.timer->cancel();
}

void MRNGadrelAppInstaller::setWorkspace(std::shared_ptr<ki::ApplicationWorkspace> workspace) {
    std::lock_guard l(workspaceMutex_);
    workspace_ = std::move(workspace);
}

std::shared_ptr<ki::ApplicationWorkspace> MRNGadrelAppInstaller::workspace() const {
    {
        std::lock_guard l(workspaceMutex_);
        if (workspace_) return workspace_;
    }
    return ki::ApplicationWorkspace::shared();
}

// --- Paths -----------------------------------------------------------------------------------

std::optional<fs::path> MRNGadrelAppInstaller::stagingPathForBundleIdentifier(const std::string& identifier) {
    if (!MRNGadrelAppInstallMessage::isValidBundleIdentifier(identifier)) {
        MRNLog(kMRNLogError, "stagingPathForBundleIdentifier, refusing the identifier \"{}\"", identifier);
        return std::nullopt;
    }
    const fs::path base = kestros::root::homePath(kestros::prefs::currentUser(), kMRNInstallerStagingFolder);
    fs::path folder = base / identifier;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec) || !staysUnder(base, folder)) {
        MRNLog(kMRNLogError, "stagingPathForBundleIdentifier, can't create {}: {}", folder.string(), ec.message());
        return std::nullopt;
    }
    return folder;
}

std::optional<fs::path> MRNGadrelAppInstaller::placeholderAppPathForBundleIdentifier(const std::string& identifier) {
    auto staging = stagingPathForBundleIdentifier(identifier);
    if (!staging) return std::nullopt;
    fs::path folder = *staging / "placeholder";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        MRNLog(kMRNLogError, "placeholderAppPathForBundleIdentifier, can't create {}: {}", folder.string(), ec.message());
        return std::nullopt;
    }
    return folder / (identifier + ".app");
}

std::optional<fs::path> MRNGadrelAppInstaller::marionelAppBomZipPathForAppIdentifier(const std::string& identifier) {
    auto staging = stagingPathForBundleIdentifier(identifier);
    if (!staging) return std::nullopt;
    return *staging / (identifier + ".zip");
}

void MRNGadrelAppInstaller::removeStagingFolder(const std::string& identifier) {
    if (!MRNGadrelAppInstallMessage::isValidBundleIdentifier(identifier)) return;
    const fs::path folder =
        kestros::root::homePath(kestros::prefs::currentUser(), kMRNInstallerStagingFolder) / identifier;
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) MRNLog(kMRNLogError, "Could not remove the staging folder {}: {}", folder.string(), ec.message());
}

// --- Receiving ---------------------------------------------------------------------------------

void MRNGadrelAppInstaller::installApplication(const Value& command) {
    installerQueue_->sync([&] { installApplicationWithDictionary(command); });
}

void MRNGadrelAppInstaller::installApplicationWithDictionary(const Value& command) {
    auto parsed = MRNGadrelAppInstallMessage::fromDictionary(command);
    if (!parsed) {
        MRNLog(kMRNLogError, "installApplication, dropped a message from the phone: {}", parsed.error().description());
        return;
    }
    const MRNGadrelAppInstallMessage& m = *parsed;
    const std::string& i = m.identifier;
    // 1-2.
    bool fits = false;
    if (!ki::PurgeableSpace::cachingAvailableForInstalls()) {
        MRNLog(kMRNLogError, "Disk caching for installation of {} disabled", i);
    } else {
        const int64_t space = ki::PurgeableSpace::cacheableSpace();
        fits = space >= m.size;
        if (!fits) MRNLog(kMRNLogError, "Low disk space: {} for: {}, install size: {}", space, i, m.size);
    }
    if (!fits) {
        reportStatus(std::string("VNKLowDiskSpace"), kMRNInstallStatusFailed, m.installerID, i);
        cancelInstallationIfNeeded(i);
        removePlaceholderForApplication(i);
        removeIfNeededApplicationWithIdentifier(i);
        return;
    }
    switch (m.type) {
        case MRNGadrelAppInstallMessage::Type::None:
            MRNLog(kMRNLogError, "dataType == nil");
            sendToPhone(Value::dictionary({{"c", "s"}, {"ii", m.installerID}, {"i", i}, {"s", kMRNInstallStatusFailed}}),
                        "installApplication");
            return;
        case MRNGadrelAppInstallMessage::Type::Icon: return receiveIconChunk(m);
        case MRNGadrelAppInstallMessage::Type::Data: return receiveDataChunk(m);
        case MRNGadrelAppInstallMessage::Type::Other: return;
    }
}

void MRNGadrelAppInstaller::receiveIconChunk(const MRNGadrelAppInstallMessage& m) {
    const std::string& i = m.identifier;
    // 4.1
    if (!installations_.count(i)) {
        if (m.index != 0) {
            MRNLog(kMRNLogDebug, "installApplication, no installation of {} for icon chunk {}; dropped", i, m.index);
            return;
        }
        Record record;
        record.installerID = m.installerID;
        installations_[i] = std::move(record);
        MRNLog(kMRNLogInfo, "MRNGadrelAppInstaller, installation started, receiving icons for {}", i);
        createInstallationTimeoutTimer(i);
        createAndInstallApplicationPlaceholder(m, true);
        MRNGadrelAppManager::sharedInstance().performPreInstallActionsForApplicationWithIdentifier(i);
    }
    // 4.2
    Record& record = installations_[i];
    record.hasIcons = true;
    auto& map = record.icons[m.iconName];
    // 4.3
    auto staging = stagingPathForBundleIdentifier(i);
    if (!staging) {
        reportStatus(std::string("can't get space in staging area"), kMRNInstallStatusFailed, m.installerID, i);
        removeIfNeededApplicationWithIdentifier(i);
        return;
    }
    // 4.4
    const fs::path chunkFile = *staging / fmt::format("{}_{}", m.iconName, m.index);
    if (!writeChunk(chunkFile, m.chunk)) MRNLog(kMRNLogError, "installApplication, can't write {}", chunkFile.string());
    // 4.5 The icon's path comes with its first chunk; the icon is assembled there and the
    // placeholder takes it from there, whatever later chunks say.
    if (m.index == 0) map[0] = m.iconPath;
    else map[m.index] = std::nullopt;
    // 4.6
    if (int64_t(map.size()) != m.total) return;
    auto first = map.find(0);
    const std::optional<std::string> iconPath = first != map.end() ? first->second : std::nullopt;
    bool assembled = false;
    if (iconPath) {
        const fs::path iconFile = *staging / *iconPath;
        std::error_code ec;
        fs::create_directories(iconFile.parent_path(), ec);
        if (staysUnder(*staging, iconFile)) {
            fs::remove(iconFile, ec);
            std::ofstream out(iconFile, std::ios::binary | std::ios::trunc);
            assembled = bool(out);
            for (int64_t k = 0; assembled && k < m.total; ++k)
                assembled = appendFile(*staging / fmt::format("{}_{}", m.iconName, k), out);
        }
    }
    if (!assembled) {
        MRNLog(kMRNLogError, "installApplication, icon {} of {} is missing chunks", m.iconName, i);
        cancelInstallationIfNeeded(i);
        removePlaceholderForApplication(i);
        reportStatus(std::string("invalid data chunk dictionary"), kMRNInstallStatusFailed, m.installerID, i);
        removeStagingFolder(i);
        removeIfNeededApplicationWithIdentifier(i);
    }
}

void MRNGadrelAppInstaller::receiveDataChunk(const MRNGadrelAppInstallMessage& m) {
    const std::string& i = m.identifier;
    // 5.1
    if (!installations_.count(i)) {
        if (m.index != 0) {
            MRNLog(kMRNLogDebug, "installApplication, no installation of {} for data chunk {}; dropped", i, m.index);
            return;
        }
        Record record;
        record.installerID = m.installerID;
        installations_[i] = std::move(record);
        MRNLog(kMRNLogInfo, "MRNGadrelAppInstaller, installation started, data phase for {}", i);
        createInstallationTimeoutTimer(i);
        MRNGadrelAppManager::sharedInstance().performPreInstallActionsForApplicationWithIdentifier(i);
    }
    // 5.2
    {
        Record& record = installations_[i];
        if (m.metadata) record.imd = m.metadata;
        if (m.preferences) record.apd = m.preferences;
    }
    // 5.3
    if (!installations_[i].data) {
        MRNLog(kMRNLogInfo, "MRNGadrelAppInstaller, receiving data for {}", i);
        createAndInstallApplicationPlaceholder(m, true);
        installations_[i].data.emplace();
    }
    // 5.4
    auto staging = stagingPathForBundleIdentifier(i);
    if (!staging) {
        cancelInstallationIfNeeded(i);
        removePlaceholderForApplication(i);
        reportStatus(std::string("can't get space in staging area"), kMRNInstallStatusFailed, m.installerID, i);
        removeIfNeededApplicationWithIdentifier(i);
        return;
    }
    // 5.5
    const fs::path chunkFile = *staging / fmt::format("chunk_{}", m.index);
    if (!writeChunk(chunkFile, m.chunk)) MRNLog(kMRNLogError, "installApplication, can't write {}", chunkFile.string());
    // 5.6
    Record& record = installations_[i];
    if (!record.data->count(m.index)) {
        ++record.chunksReceived;
    } else {
        MRNLog(kMRNLogNotice, "installApplication, duplicate chunk {} for {}", m.index, i);
    }
    record.data->insert(m.index);
    // 5.7 A missing or zero denominator reads as the package's chunk count; the share stays in 0..1.
    const int64_t denominator = m.gtotal && *m.gtotal > 0 ? *m.gtotal : m.total;
    double progress = denominator > 0 ? double(record.chunksReceived) / double(denominator) : 0.0;
    if (!std::isfinite(progress)) progress = 0.0;
    updateProgress(std::clamp(progress, 0.0, 1.0), i);
    // 5.8
    if (int64_t(record.data->size()) == m.total) {
        std::weak_ptr<MRNGadrelAppInstaller> weak = weak_from_this();
        installerQueue_->async([weak, i, total = m.total, staging = *staging, ii = m.installerID, name = m.name] {
            if (auto self = weak.lock()) self->finalInstall(i, total, staging, ii, name);
        });
    }
}

void MRNGadrelAppInstaller::finalInstall(const std::string& i, int64_t total, const fs::path& staging,
                                         const std::string& ii, const std::string& name) {
    auto it = installations_.find(i);
    if (it == installations_.end()) {
        // Cancelled (removal, time-out) between the last chunk and now.
        MRNLog(kMRNLogNotice, "MRNGadrelAppInstaller, installApplication, {} is no longer being installed", i);
        return;
    }
    // 1.
    MRNLog(kMRNLogInfo, "MRNGadrelAppInstaller, installApplication, received all chunks, installing {}", i);
    auto package = marionelAppBomZipPathForAppIdentifier(i);
    bool ok = package.has_value();
    if (ok) {
        std::error_code ec;
        fs::remove(*package, ec);
        std::ofstream out(*package, std::ios::binary | std::ios::trunc);
        ok = bool(out);
        // 2. One chunk in memory at a time; each chunk file goes once appended.
        for (int64_t k = 0; ok && k < total; ++k) {
            const fs::path chunkFile = staging / fmt::format("chunk_{}", k);
            if (!appendFile(chunkFile, out)) {
                MRNLog(kMRNLogError, "installApplication, can't read {}", chunkFile.string());
                ok = false;
                break;
            }
            fs::remove(chunkFile, ec);
        }
    }
    if (!ok) {
        cancelInstallationIfNeeded(i);
        removePlaceholderForApplication(i);
        reportStatus(std::string("invalid data chunk dictionary"), kMRNInstallStatusFailed, ii, i);
        removeStagingFolder(i);
        removeIfNeededApplicationWithIdentifier(i);
        return;
    }
    // 3.
    if (auto progress = progressForAssetIdentifier(i)) {
        progress->setInstallState(ki::kInstallStateInstalling);
        workspace()->installPhaseFinishedForProgress(progress);
    }
    // 4.
    const Record& record = installations_[i];
    std::optional<kestros::Error> error;
    if (!installApplication(i, name, *package, record.imd, record.apd.value_or(Value()), &error))
        failedToInstallApplicationWithIdentifier(i, ii, name, error.value_or(MRNError::errorWithCode(22)));
    // 5.
    cleanupInstallationForApplicationWithIdentifier(i);
}

// --- Extract and register ----------------------------------------------------------------------

bool MRNGadrelAppInstaller::installApplication(const std::string& i, const std::string&, const fs::path& bomPath,
                                               const std::optional<kp::Bytes>& metaData, const Value&,
                                               std::optional<kestros::Error>* error) {
    auto fail = [&](kestros::Error e) {
        if (error) *error = std::move(e);
        return false;
    };
    // 1.
    if (!stagingPathForBundleIdentifier(i)) return fail(MRNError::errorWithCode(22));
    // 2.
    auto bundle = placeholderAppPathForBundleIdentifier(i);
    if (!bundle) {
        MRNLog(kMRNLogError, "installApplication, placeholderAppPathForBundleIdentifier returned nil for {}", i);
        removeStagingFolder(i);
        return fail(MRNError::errorWithCode(22));
    }
    // 3. What the placeholder left there gives way to the package.
    std::error_code ec;
    fs::remove_all(*bundle, ec);
    ec.clear();
    fs::create_directories(*bundle, ec);
    if (ec) {
        MRNLog(kMRNLogError, "installApplication, createDirectoryAtPath: {}, ({}) for {}", bundle->string(), ec.message(), i);
        removeStagingFolder(i);
        return fail(kestros::Error::posix(ec.value()));
    }
    // 4. The copier refuses entries that would leave the folder.
    ki::ArchiveOptions options;
    options.extractZip = true;
    ki::ArchiveCallbacks callbacks;
    callbacks.fatalError = [](const std::string& m) { MRNLog(kMRNLogError, "Fatal error: {}", m); };
    callbacks.fatalFileError = [](int e, const std::string& p) { MRNLog(kMRNLogError, "Fatal file error: {}: {}", e, p); };
    callbacks.fileConflict = [](const std::string& p) { MRNLog(kMRNLogError, "File conflict error: {}", p); };
    callbacks.fileError = [](int e, const std::string& p) { MRNLog(kMRNLogError, "File error: {}: {}", e, p); };
    auto copied = ki::ArchiveCopier(options, std::move(callbacks)).copy(bomPath, *bundle);
    if (!copied) {
        removeStagingFolder(i);
        fs::remove(bomPath, ec);
        return fail(MRNError::errorWithCode(22));
    }
    // 5.
    std::vector<kp::Entry> entries{{ki::kPackageTypeKey, ki::kPackageTypeDeveloper},
                                   {ki::kInstallTypeKey, int64_t(2)},
                                   {ki::kBundleIdentifierKey, i}};
    if (metaData && !metaData->empty()) entries.emplace_back(ki::kStoreMetadataKey, Value::data(*metaData));
    auto st = workspace()->installApplication(*bundle, Value::dictionary(std::move(entries)));
    // 6.
    if (!st) {
        const std::string text =
            fmt::format("failed to install VantleKit application: {}, error: ({})", i, st.error().description());
        sendToPhone(Value::dictionary({{"c", "slk"}, {"slm", text}}), "installApplication", i);
        MRNLog(kMRNLogError, "{}", text);
        return fail(MRNError::errorWithCode(7));
    }
    return true;
}

// --- Placeholder and progress ------------------------------------------------------------------

void MRNGadrelAppInstaller::createAndInstallApplicationPlaceholder(const MRNGadrelAppInstallMessage& m, bool updateIcon) {
    // 1.
    const std::string& i = m.identifier;
    resetProgressForPlaceholderWithIdentifier(i);
    // 2.
    if (m.name.empty() || i.empty()) return;
    // 3.
    auto bundle = placeholderAppPathForBundleIdentifier(i);
    if (!bundle) return;
    std::error_code ec;
    fs::create_directories(*bundle, ec);
    if (ec) {
        MRNLog(kMRNLogError, "Can't create the placeholder bundle {}: {}", bundle->string(), ec.message());
        return;
    }
    // 4.
    std::vector<kp::Entry> info{{"CFBundleIdentifier", i},
                                {"CFBundleDisplayName", m.name},
                                {"CFBundleExecutable", m.executable},
                                {"UINewsstandApp", false}};
    auto record = installations_.find(i);
    auto staging = stagingPathForBundleIdentifier(i);
    if (updateIcon && record != installations_.end() && record->second.hasIcons && staging) {
        std::vector<Value> names;
        for (const auto& [iconName, map] : record->second.icons) {
            auto first = map.find(0);
            if (first != map.end() && first->second) {
                const fs::path from = *staging / *first->second;
                const fs::path to = *bundle / *first->second;
                fs::create_directories(to.parent_path(), ec);
                fs::rename(from, to, ec);
                if (ec)
                    MRNLog(kMRNLogError, "Can't copy icon to placeholder: {}, application: {}, icon: {}", ec.message(), i,
                           iconName);
            }
            names.emplace_back(iconName);
        }
        info.emplace_back("CFBundleIcons",
                          Value::dictionary({{"CFBundlePrimaryIcon", Value::dictionary({{"CFBundleIconFiles", Value::array(std::move(names))},
                                                                                        {"UIPrerenderedIcon", false}})}}));
    }
    // 5.
    auto bytes = kp::encode(Value::dictionary(std::move(info)), kp::Format::Binary);
    if (!bytes || !kestros::root::writeFileAtomically(*bundle / "Info.plist",
                                                      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()))) {
        MRNLog(kMRNLogError, "Can't write the placeholder's Info.plist in {}", bundle->string());
        return;
    }
    // 6.
    const Value options = Value::dictionary({{ki::kPackageTypeKey, ki::kPackageTypePlaceholder},
                                             {"UpdatePlaceholderIcon", updateIcon},
                                             {ki::kBundleIdentifierKey, i},
                                             {ki::kInstallTypeKey, int64_t(2)}});
    auto st = workspace()->installApplication(*bundle, options);
    if (st) {
        MRNLog(kMRNLogInfo, "Installed Placeholder app from path {}: {} [{}]", bundle->string(), i, "(null)");
        updateProgress(0.0, i);
    } else {
        MRNLog(kMRNLogError, "Placeholder app install failed from path {}: {} [{}]", bundle->string(), i,
               st.error().description());
    }
}

ki::ApplicationInstallProgressPtr MRNGadrelAppInstaller::progressForAssetIdentifier(const std::string& identifier) {
    auto progress = workspace()->installProgressForPlaceholder(identifier, 0);
    if (!progress) MRNLog(kMRNLogDebug, "progressForAssetIdentifier, Can't get progress for {}", identifier);
    return progress;
}

void MRNGadrelAppInstaller::updateProgress(double p, const std::string& identifier) {
    auto progress = progressForAssetIdentifier(identifier);
    if (!progress) return;
    if (!std::isfinite(p)) p = 0.0;
    p = std::clamp(p, 0.0, 1.0);
    progress->setInstallState(ki::kInstallStateDownloading);
    if (progress->totalUnitCount() != 1000) progress->setTotalUnitCount(1000);
    progress->setCompletedUnitCount(int64_t(p * 1000));
}

void MRNGadrelAppInstaller::resetProgressForPlaceholderWithIdentifier(const std::string& identifier) {
    auto progress = progressForAssetIdentifier(identifier);
    if (!progress) return;
    progress->setInstallState(ki::kInstallStateInstalling);
    workspace()->installPhaseFinishedForProgress(progress);
}

// --- Time-out, cancel, clean-up ---------------------------------------------------------------

void MRNGadrelAppInstaller::createInstallationTimeoutTimer(const std::string& identifier) {
    auto it = installations_.find(identifier);
    if (it == installations_.end()) return;
    if (it->second.timer) it->second.timer->cancel();
    it->second.timer.reset();
    auto timer = kestros::dispatch::TimerSource::create(kestros::dispatch::Queue::main());
    std::weak_ptr<MRNGadrelAppInstaller> weak = weak_from_this();
    std::weak_ptr<kestros::dispatch::TimerSource> weakTimer = timer;
    timer->setHandler([weak, weakTimer, identifier] {
        if (auto t = weakTimer.lock()) t->cancel();
        auto self = weak.lock();
        if (!self) return;
        self->installerQueue_->async([weak, identifier] {
            auto s = weak.lock();
            if (!s) return;
            auto record = s->installations_.find(identifier);
            const std::string installerID = record != s->installations_.end() ? record->second.installerID : std::string();
            s->cancelInstallationIfNeeded(identifier);
            s->reportStatus(std::string("application install timeout"), kMRNInstallStatusFailed, installerID, identifier);
        });
    });
    timer->setTimer(seconds(kMRNInstallationTimeoutSeconds), kestros::time::Duration::zero(), seconds(0.1));
    timer->resume();
    it->second.timer = std::move(timer);
}

void MRNGadrelAppInstaller::cancelInstallationIfNeeded(const std::string& identifier) {
    auto it = installations_.find(identifier);
    if (it == installations_.end()) return;
    if (it->second.data) cancelInstallation(identifier);
    cleanupInstallationForApplicationWithIdentifier(identifier);
}

void MRNGadrelAppInstaller::cancelInstallation(const std::string& identifier) {
    auto app = workspace()->applicationProxyForIdentifier(identifier);
    if (!app || !(app->placeholder || app->hasParallelPlaceholder)) return;
    auto progress = progressForAssetIdentifier(identifier);
    if (!progress) return;
    if (progress->installState() != ki::kInstallStateCancelled) progress->setInstallState(ki::kInstallStateCancelled);
    workspace()->installPhaseFinishedForProgress(progress);
}

void MRNGadrelAppInstaller::cleanupInstallationForApplicationWithIdentifier(const std::string& identifier) {
    auto it = installations_.find(identifier);
    if (it == installations_.end()) return;
    if (it->second.timer) it->second.timer->cancel();
    installations_.erase(it);
    removeStagingFolder(identifier);
}

void MRNGadrelAppInstaller::removePlaceholderForApplication(const std::string& identifier) {
    auto app = workspace()->applicationProxyForIdentifier(identifier);
    if (!app || !(app->placeholder || app->hasParallelPlaceholder)) return;
    auto st = workspace()->uninstallApplication(identifier,
                                                Value::dictionary({{ki::kParallelPlaceholderOnlyIfExistsKey, true}}));
    if (!st) MRNLog(kMRNLogDebug, "installApplication, failed to remove placeholder for: {}", identifier);
}

void MRNGadrelAppInstaller::removeIfNeededApplicationWithIdentifier(const std::string& identifier) {
    auto app = workspace()->applicationProxyForIdentifier(identifier);
    if (!app) return;
    // A failed install takes away only what it placed: an app installed before stays with its data.
    if (!app->placeholder) {
        MRNLog(kMRNLogNotice, "removeIfNeededApplicationWithIdentifier, keeping the installed {}", identifier);
        return;
    }
    auto st = workspace()->uninstallApplication(identifier, Value());
    if (!st) MRNLog(kMRNLogError, "removeIfNeededApplicationWithIdentifier failed for {}", identifier);
}

// --- Completion ------------------------------------------------------------------------------

std::string MRNGadrelAppInstaller::effectiveInstallerIDForApplication(const std::string& identifier,
                                                                      const std::string& installerID) {
    if (!installerID.empty()) return installerID;
    std::string recorded;
    auto read = [&] {
        auto it = installations_.find(identifier);
        if (it != installations_.end()) recorded = it->second.installerID;
    };
    if (installerQueue_->isCurrent()) read();
    else installerQueue_->sync(read);
    if (!recorded.empty()) return recorded;
    MRNLog(kMRNLogNotice, "No installerID, so assuming {} for: {}", kMRNDefaultInstallerID, identifier);
    return kMRNDefaultInstallerID;
}

void MRNGadrelAppInstaller::successfullyInstalledApplicationWithIdentifier(const std::string& identifier,
                                                                           const std::string& installerID,
                                                                           const std::string&) {
    reportStatus(std::string("application install success"), kMRNInstallStatusSuccess,
                 effectiveInstallerIDForApplication(identifier, installerID), identifier);
    applicationWithIdentifierWasInstalled(identifier);
}

void MRNGadrelAppInstaller::applicationWithIdentifierWasInstalled(const std::string& identifier) {
    MRNGadrelCacheManager::sharedInstance().deleteCache(identifier);
    MRNLog(kMRNLogInfo, "applicationWithIdentifierWasInstalled, installed ({})", identifier);
    auto work = [this, identifier] {
        // The record may still be there (an install that the registry saw before the final step
        // ended): its folder goes with it then.
        if (installations_.count(identifier)) return;
        auto package = marionelAppBomZipPathForAppIdentifier(identifier);
        std::error_code ec;
        if (package) fs::remove(*package, ec);
        removeStagingFolder(identifier);
    };
    if (installerQueue_->isCurrent()) work();
    else installerQueue_->sync(work);
}

void MRNGadrelAppInstaller::failedToInstallApplicationWithIdentifier(const std::string& identifier,
                                                                     const std::string& installerID,
                                                                     const std::string& applicationName,
                                                                     const kestros::Error& error) {
    MRNLog(kMRNLogError, "Failed to install application {}", identifier);
    MRNGadrelAppManager::sharedInstance().deleteApplicationInfo(identifier);
    auto cleanup = [&] {
        removePlaceholderForApplication(identifier);
        removeIfNeededApplicationWithIdentifier(identifier);
    };
    if (installerQueue_->isCurrent()) cleanup();
    else installerQueue_->sync(cleanup);
    reportStatus("application install failed: " + error.description(), kMRNInstallStatusFailed, installerID, identifier);
    showUserNotificationMessage(formatted(kitString("MRNInstallationErrorMessage"), {applicationName, error.description()}),
                                applicationName, "OK", std::nullopt, nullptr);
}

// --- Removal, reset, placeholders --------------------------------------------------------------

void MRNGadrelAppInstaller::removeApplication(const std::string& identifier, const std::string& installerID) {
    if (identifier.empty()) return;
    std::weak_ptr<MRNGadrelAppInstaller> weak = weak_from_this();
    installerQueue_->async([weak, identifier, installerID] {
        auto self = weak.lock();
        if (!self) return;
        MRNLog(kMRNLogInfo, "Removing application {}", identifier);
        self->cancelInstallationIfNeeded(identifier);
        // A placeholder counts: "-" during an install takes away what the install put there.
        if (self->workspace()->applicationProxyForIdentifier(identifier)) {
            if (!self->tellOpenrailToRemoveApplication(identifier)) {
                self->reportStatus(std::string("application removal failed"), kMRNInstallStatusRemovalFailed, installerID,
                                   identifier);
                return;
            }
        }
        self->installerRemovedApplication(installerID, identifier, nullptr);
    });
}

bool MRNGadrelAppInstaller::tellOpenrailToRemoveApplication(const std::string& identifier) {
    auto proxy = workspace()->installedApplicationProxyForIdentifier(identifier);
    if (proxy) MRNGadrelAppManager::sharedInstance().resetPrivexSettingsForAppliation(proxy);
    auto st = workspace()->uninstallApplication(identifier, Value());
    if (st) MRNLog(kMRNLogInfo, "removeApplication, uninstalled application {}", identifier);
    else MRNLog(kMRNLogError, "uninstallApplication failed for {}", identifier);
    return bool(st);
}

void MRNGadrelAppInstaller::installerRemovedApplication(const std::string& installerID, const std::string& identifier,
                                                        std::function<void()> completion) {
    reportStatus(std::string("application removal success"), kMRNInstallStatusRemoved, installerID, identifier);
    MRNGadrelCacheManager::sharedInstance().deleteCache(identifier);
    if (completion) completion();
}

void MRNGadrelAppInstaller::applicationRemoved(const std::string& identifier, std::function<void()> completion) {
    installerRemovedApplication(kMRNSystemInstallerID, identifier, std::move(completion));
}

void MRNGadrelAppInstaller::resetApplicationToPlaceholder(const Value& identifier, const Value& installerID) {
    if (!identifier.isString() || identifier.stringValue().empty()) return;
    std::weak_ptr<MRNGadrelAppInstaller> weak = weak_from_this();
    installerQueue_->async([weak, i = identifier.stringValue(), ii = installerID.isString() ? installerID.stringValue() : ""] {
        auto self = weak.lock();
        if (!self) return;
        MRNLog(kMRNLogInfo, "Resetting application {} to installation placeholder", i);
        self->resetProgressForPlaceholderWithIdentifier(i);
        self->reportStatus(std::string("application reset to placeholder success"), kMRNInstallStatusResetToPlaceholder,
                           ii, i);
    });
}

void MRNGadrelAppInstaller::removePlaceholder(const Value& identifier, const Value& installerID) {
    if (!identifier.isString() || identifier.stringValue().empty()) {
        MRNLog(kMRNLogError, "{} failed for {}", "removePlaceholder", identifier.isString() ? identifier.stringValue() : "(null)");
        return;
    }
    std::weak_ptr<MRNGadrelAppInstaller> weak = weak_from_this();
    installerQueue_->async([weak, i = identifier.stringValue(), ii = installerID.isString() ? installerID.stringValue() : ""] {
        auto self = weak.lock();
        if (!self) return;
        MRNLog(kMRNLogInfo, "Removing placeholder for {}", i);
        // Only a placeholder goes: one standing beside the app, or the app that is a placeholder
        // and nothing more. An installed app without one is left alone and nothing is reported.
        auto app = self->workspace()->applicationProxyForIdentifier(i);
        if (!app) return;
        if (!app->placeholder && !app->hasParallelPlaceholder) {
            MRNLog(kMRNLogNotice, "removePlaceholder, {} has no placeholder to remove", i);
            return;
        }
        auto st = self->workspace()->uninstallApplication(i, Value::dictionary({{ki::kParallelPlaceholderOnlyIfExistsKey, true}}));
        if (!st) return;
        self->reportStatus(std::string("removing placeholder for application succeeded"), kMRNInstallStatusRemoved, ii, i);
        MRNLog(kMRNLogInfo, "{} removed placeholder for {}", "removePlaceholder", i);
    });
}

// --- Status --------------------------------------------------------------------------------------

void MRNGadrelAppInstaller::reportStatus(const std::optional<std::string>& text, int64_t status,
                                         const std::string& installerID, const std::string& identifier) {
    if (installerID.empty() || identifier.empty()) {
        MRNLog(kMRNLogError, "reportStatus, missing installerID : {}, applicationIdentifier : {}",
               installerID.empty() ? "(null)" : installerID, identifier.empty() ? "(null)" : identifier);
        return;
    }
    std::vector<kp::Entry> entries{{"c", "s"}, {"ii", installerID}, {"i", identifier}, {"s", status}};
    if (text) entries.emplace_back("sm", *text);
    const Value command = Value::dictionary(std::move(entries));
    if (auto bytes = kp::encode(command, kp::Format::Binary)) MRNGadrelAppManager::sharedInstance().sendStatusData(*bytes);
    MRNTransport::sharedInstance()->sendPlist(command, kestros::lks::LKSMaxMessageTimeout - 1.0,
                                              MRNTransportSecurityTypePreferSecure, [](const MRNTransportResult& result) {
                                                  if (result.error)
                                                      MRNLog(kMRNLogError, "reportStatus, sendPlist failed, error : {}",
                                                             result.error->description());
                                              });
}

void MRNGadrelAppInstaller::sendToPhone(const Value& command, const char* what, const std::string& identifier) {
    const std::string label = what;
    MRNTransport::sharedInstance()->sendPlist(command, kMRNInstallerPhoneSendTimeOut, MRNTransportSecurityTypePreferSecure,
                                              [label, identifier](const MRNTransportResult& result) {
                                                  if (!result.error) return;
                                                  if (identifier.empty())
                                                      MRNLog(kMRNLogError, "{}, sendPlist failed, error : {}", label,
                                                             result.error->description());
                                                  else
                                                      MRNLog(kMRNLogError, "{}, sendPlist failed for {}, error : {}", label,
                                                             identifier, result.error->description());
                                              });
}

// --- Alerts --------------------------------------------------------------------------------------

void MRNGadrelAppInstaller::showUserNotificationMessage(const std::string& message, const std::string& title,
                                                        const std::string& defaultButton,
                                                        const std::optional<std::string>& alternateButton,
                                                        std::function<void(bool)> completion) {
    if (!alternateButton && !completion) {
        // A notice with one button that nobody waits on.
        const Value contents = Value::dictionary({{kestros::usernotif::kAlertHeaderKey, title},
                                                  {kestros::usernotif::kAlertMessageKey, message},
                                                  {kestros::usernotif::kDefaultButtonTitleKey, defaultButton},
                                                  {kestros::usernotif::kAlertTopMostKey, true}});
        int32_t error = 0;
        if (!kestros::usernotif::create(kMRNInstallerAlertTimeoutSeconds, 0, contents, &error))
            MRNLog(kMRNLogError, "Could not show the notice \"{}\" (error {})", title, error);
        return;
    }
    // The answer comes on the main queue: the default button has a response whose low two bits
    // are 0; the alternate, cancel and the time-out decline.
    kestros::usernotif::displayAlertAsync(kMRNInstallerAlertTimeoutSeconds, 0, title, message, defaultButton,
                                          alternateButton.value_or(""), kestros::usernotif::AlertOptions{.topMost = true},
                                          kestros::dispatch::Queue::main(),
                                          [completion = std::move(completion)](int32_t response) {
                                              if (completion) completion((response & 3) == 0);
                                          });
}

void MRNGadrelAppInstaller::promptUserWantsApplicationInstalled(const Value& localizedName,
                                                                std::function<void(bool)> completion) {
    const std::string name = localizedName.isString() ? localizedName.stringValue() : std::string();
    showUserNotificationMessage(formatted(kitString("MRNInstallationAlertMessage"), {name}), name,
                                kitString("CONFIRM_INSTALL"), kitString("DENY_INSTALL"), std::move(completion));
}

// --- Tests ---------------------------------------------------------------------------------------

bool MRNGadrelAppInstaller::hasInstallationRecordForTesting(const std::string& identifier) {
    bool has = false;
    installerQueue_->sync([&] { has = installations_.count(identifier) > 0; });
    return has;
}

uint64_t MRNGadrelAppInstaller::chunksReceivedForTesting(const std::string& identifier) {
    uint64_t n = 0;
    installerQueue_->sync([&] {
        auto it = installations_.find(identifier);
        if (it != installations_.end()) n = it->second.chunksReceived;
    });
    return n;
}

}  // namespace marionel
