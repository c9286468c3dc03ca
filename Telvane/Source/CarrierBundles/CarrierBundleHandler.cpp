/*
 * Keeps the carrier-bundle state on one serial queue and decides when bundle updates are looked
 * for. start() queues the set-up, which subscribes to events, restores the saved schedule, asks
 * the in-process server for the linked bundles and copies the reply into one record per bundle
 * type. Checks then run in a loop: a timer or an event leads to a request built from those
 * records, the results come back as an event, and they choose the next timer or event to wait for.
 * "Sync" calls block on the queue, while "Async" calls post work that is dropped once the handler
 * is gone. The free functions at the top read and write the property-list files.
 */
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "QRM/Modules/Registration/GroovalProfileService.h"
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierBundles/BundleMatch.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleFiles.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandlerInternal.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleMetrics.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleSOSHandler.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleServer.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleTypes.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleUpdateHandler.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/CarrierServices/ServerUpdater.h"
#include "Telvane/Source/Utilities/FNKTimerService.h"
#include "Telvane/Source/Events/SystemGlueEvents.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "Telvane/Source/Preferences/TelvanePreferences.h"
#include "Telvane/Source/SystemObserver/SystemObserver.h"
#include "Telvane/Source/TVNRestServer/TVNRestServer.h"
#include "kestros/fku/RestModule.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/time/Clock.h"

namespace plist = kestros::plist;
using carrier_bundle_handler::clientLog;
using carrier_bundle_handler::command;

bool isSafeBundleFileName(std::string_view name) {
    if (name.empty() || name == ".") return false;
    if (name.find('/') != std::string_view::npos) return false;
    // The test looks for ".." anywhere in the name, so "a..plist" is refused as well as "..".
    if (name.find("..") != std::string_view::npos) return false;
    // A string_view can hold a NUL, but the C file calls stop at the first one. "a.plist", NUL,
    // "x" would be checked as one name and opened as "a.plist".
    if (name.find('\0') != std::string_view::npos) return false;
    return true;
}

// Only the name is checked; the folder is taken as the caller gives it. "/a/b" with "x.plist"
// gives "/a/b/x.plist", and "x/y.plist" gives nothing.
std::optional<std::string> joinBundleFile(const std::string& folder, std::string_view name) {
    if (folder.empty() || !isSafeBundleFileName(name)) return std::nullopt;
    return folder + "/" + std::string(name);
}

std::optional<plist::Value> readPlistDictionaryFile(const std::string& path) {
    const fku::StaticLogger log = makeStaticLogger("cb.network");
    if (path.empty()) {
        log.logf(fku::level::kNotice, "Failed to get the URL for the file %s", path.c_str());
        return std::nullopt;
    }
    // The error_code overload reports a missing or unreadable file through ec instead of throwing.
    // The size is tested before parsing, so an oversized file is not loaded; one of exactly
    // 8388608 bytes still passes.
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxBundleFileBytes) {
        log.write(fku::level::kNotice, "Failed to load the file: " + path);
        return std::nullopt;
    }
    auto value = plist::readFile(path);
    if (!value) {
        log.write(fku::level::kNotice, "Failed to load the file: " + path);
        return std::nullopt;
    }
    if (!value->isDictionary()) {
        log.write(fku::level::kNotice, "The root of the file is not a dictionary: " + path);
        return std::nullopt;
    }
    return std::move(*value);
}

bool fileExists(const std::string& path) {
    // stat follows symbolic links: a link whose target is gone counts as missing, and a directory
    // counts as present.
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool writeDictionaryToFile(const plist::Value* dictionary, const std::string& path, unsigned mode) {
    if (!dictionary || !dictionary->isDictionary() || path.empty()) return false;
    // Encoding comes before any file is touched, so a dictionary that cannot be encoded leaves the
    // disk as it was.
    auto bytes = plist::encodeBinary(*dictionary);
    if (!bytes) return false;
    // The temporary file sits in the target's own folder because rename replaces a file atomically
    // only within one file system. Until that rename, readers of path keep seeing the old
    // contents.
    const std::string temp = path + ".tmp";
    // O_TRUNC discards what an interrupted earlier write left behind, and O_NOFOLLOW makes the
    // open fail if the temporary name is a symbolic link. The folder must already exist.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return false;
    // The mode is set explicitly: the umask must not widen or narrow it.
    bool ok = ::fchmod(fd, mode) == 0;
    const uint8_t* p = bytes->data();
    size_t left = bytes->size();
    // write may accept fewer bytes than asked, so the loop advances by what was taken: 100 bytes
    // with 60 accepted leaves 40 for the next round. An interrupted call is repeated, and a result
    // of 0 counts as failure so that the loop cannot spin.
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) { ok = false; break; }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // The calls stand to the left of && so that they run even after an earlier failure; with the
    // operands swapped, a failed write would leave the descriptor open. Syncing before the rename
    // keeps the final name from pointing at data that has not reached the disk.
    ok = (::fsync(fd) == 0) && ok;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

int removeFileAtPath(const std::string& path) {
    // A file that is already absent yields ENOENT, not 0, so a caller that only wants the file
    // gone has to accept that value too.
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

namespace {
std::shared_ptr<CarrierBundleServer> makeServer() {
    // Each check gets its own update handler, made from the criteria and trigger that the server
    // passes in, so no handler state carries over from one check to the next.
    return CarrierBundleServer::create([](const std::optional<plist::Value>& criteria, BundleUpdateCheckTrigger trigger) {
        return CarrierBundleUpdateHandler::create(criteria, trigger)->checkForUpdate();
    });
}

// This array and the next two are parallel: index i names the reply key, the bundle type and the
// log label of the same bundle. initialize_sync walks them with a fixed bound of 4, so a new entry
// needs all three arrays and that bound changed together.
const char* const kReplyKeys[] = {"kCarrierBundle", "kOperatorBundle", "kBootstrapBundle", "kDefaultBundle"};
const BundleType kReplyTypes[] = {BundleType::kCarrier, BundleType::kOperator, BundleType::kBootstrap,
                                  BundleType::kDefault};
const char* const kReplyLabels[] = {"Carrier bundle: ", "Operator bundle: ", "Bootstrap bundle: ", "Default bundle: "};

// appendCriteriaEntries_sync uses the length of this text, 12 characters, to cut identifiers down:
// "com.quillon.Foo" becomes "Foo".
constexpr const char* kBundleIdPrefix = "com.quillon.";

std::string describe(const std::optional<plist::Value>& v) { return v ? v->description() : std::string("(null)"); }

std::string dateText(double absolute) {
    // Handler dates count seconds from 2001-01-01 UTC, while time_t counts from 1970, and the
    // constant is the distance between the two. An input of 86400 becomes 978393600 and prints as
    // "2001-01-02 00:00:00 +0000". Fractions of a second are dropped.
    const time_t t = static_cast<time_t>(absolute + 978307200.0);
    struct tm tm {};
    gmtime_r(&t, &tm);
    char buf[64];
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return buf;
}

double nowAbsolute() { return kestros::time::absoluteTime(); }

// The result is negative once the date has passed and is cut toward zero, so 0.9 seconds ahead
// gives 0. scheduleUpdateTimer_sync clamps negative values before it arms a timer.
int64_t secondsUntil(double date) { return static_cast<int64_t>(date - nowAbsolute()); }

bool productSupportsVoice() { return getProductCapabilities().fSupportsVoice; }
}  // namespace

// The first call only constructs the handler; subscriptions, server and matching wait for start().
// Initialization of the local static is thread-safe, so simultaneous first calls get the same
// object.
CarrierBundleHandler& CarrierBundleHandler::instance() {
    // Leaked on purpose: queue work and timers may still reach it while the process exits.
    static CarrierBundleHandler* handler = [] {
        Options options;
        options.settings = CarrierSettings::getInstance();
        return new CarrierBundleHandler(std::move(options));
    }();
    return *handler;
}

// Gives a handler whose refreshes do nothing and which starts without internet. An update check
// therefore stops at the internet test until internetAvailable_sync(true) is called. The
// registered-network subscription is still made, since it does not depend on subscribeEvents.
std::unique_ptr<CarrierBundleHandler> CarrierBundleHandler::createForTesting(std::shared_ptr<CarrierSettings> settings) {
    Options options;
    options.settings = std::move(settings);
    options.carrierRefresh = [](bool) {};
    options.operatorRefresh = [] {};
    options.internetAvailable = [] { return false; };
    options.subscribeEvents = false;
    options.withSOSHandler = false;
    return createForTesting(std::move(options));
}

std::unique_ptr<CarrierBundleHandler> CarrierBundleHandler::createForTesting(Options options) {
    return std::unique_ptr<CarrierBundleHandler>(new CarrierBundleHandler(std::move(options)));
}

// settings_ is read from options_, which must therefore be declared, and so initialized, before
// it. The hooks let the table look-ups call back into this handler's matching. They capture this
// and use linked_, so they may run only on the handler's queue and only while it lives.
CarrierBundleHandler::CarrierBundleHandler(Options options)
    : options_(std::move(options)),
      queue_(kestros::dispatch::Queue::createSerial("CarrierBundleHandler")),
      refreshQueue_(kestros::dispatch::Queue::global()),
      settings_(options_.settings),
      tables_(BundleTableLookups::Hooks{
          [](const std::string& name) { return parseCarrierBundleName(name); },
          [this](int kind, const plist::Value& matching) {
              return lookupBundle_sync(static_cast<BundleType>(kind), matching).name;
          },
          [this](int) { (void)matchBundle_sync(true); },
          [this](unsigned mask) {
              const LinkedBundleInfo& carrier = linked_[BundleType::kCarrier];
              (void)matchCarrierBundle_sync(carrier.matchingInfo, carrier.activationInfo,
                                            WirelessTechnologyList(mask), true);
          }}) {}

// Must run off the handler's queue, because it waits for that queue. Event sources are cut first
// so that little new work arrives, then the lifetime token is released, and last the queues are
// drained.
CarrierBundleHandler::~CarrierBundleHandler() {
    for (auto& c : connections_) c.disconnect();
    if (simulationToken_ != -1) kestros::notify::notify_cancel(simulationToken_);
    // Releasing the token on the queue puts it in order with other work: a guarded block either
    // finished before this point or finds the token expired and does nothing.
    queue_->sync([this] {
        cancelUpdateTimer_sync();
        lifetime_.reset();
        rest_.reset();
    });
    // The server's two queues can hand work to each other, so its main queue is drained again
    // after the update queue. The last wait on queue_ lets blocks posted here meanwhile run out
    // before the members are destroyed.
    if (server_) {
        server_->queue()->sync([] {});
        server_->updateQueue()->sync([] {});
        server_->queue()->sync([] {});
    }
    queue_->sync([] {});
}

std::string CarrierBundleHandler::getBundleDirectory(BundleType type) const { return getBundleLinkPath(type); }

void CarrierBundleHandler::start() {
    queue_->async(guarded([this] { initialize_sync(); }));
}

void CarrierBundleHandler::flush() {
    queue_->sync([] {});
    if (settings_) settings_->flush();
    // The second wait picks up blocks that were posted to this queue while the settings were being
    // flushed.
    queue_->sync([] {});
}

// Wraps f so that it checks the lifetime token when it runs, not when it is posted. The check is
// sufficient only on queue_, where the destructor releases the token; on a concurrent queue the
// handler could disappear while f is still running.
std::function<void()> CarrierBundleHandler::guarded(std::function<void()> f) {
    std::weak_ptr<int> alive = lifetime_;
    return [alive, f = std::move(f)] {
        if (!alive.expired()) f();
    };
}

// The server is made on first need, so an update check or a state dump works even if it comes
// before initialization has reached the server.
void CarrierBundleHandler::ensureServer_sync() {
    if (!server_) server_ = makeServer();
}

void CarrierBundleHandler::initialize_sync() {
    // Handlers connected here are delivered on queue_, which is serial, so an event that arrives
    // during this set-up waits until the whole function has returned and the records are filled.
    if (options_.subscribeEvents) {
        registerBundleMetricCallbacks(*this);
        std::weak_ptr<int> alive = lifetime_;
        connections_.push_back(event::global::internetAvailable.connect(queue_, [this, alive](bool available) {
            if (!alive.expired()) internetAvailable_sync(available);
        }));
        connections_.push_back(event::global::dumpState.connect(queue_, [this, alive] {
            if (!alive.expired()) dumpState_sync();
        }));
        connections_.push_back(event::carrier::bundle_update_results.connect(
            queue_, [this, alive](const BundleUpdateResults& results) {
                if (!alive.expired()) handleUpdateResults_sync(results);
            }));
        connections_.push_back(event::grooval::bootstrapProfile.connect(
            queue_, [this, alive](int, const std::optional<GroovalProfileDetails>& details) {
                if (alive.expired()) return;
                std::optional<BootstrapProfile> profile;
                // An absent profile is passed on as nothing instead of being skipped, so the
                // handler also hears when there is no bootstrap profile.
                if (details) profile = BootstrapProfile{details->mcc, details->mnc, details->gid1, details->gid2,
                                                        details->iccid};
                handleBootstrapProfile_sync(profile);
            }));
        kestros::notify::notify_register_dispatch(kNetworkSimulationNotification, &simulationToken_, queue_,
                                                  [this, alive](int) {
                                                      if (!alive.expired()) applyNetworkSimulation_sync();
                                                  });
        rest_ = std::make_unique<fku::RestModule>(queue_, "CB");
        rest_->connect(TVNRestServer::createLocalConnection());
        // A value that is not a 64-bit integer is ignored and the previous mode stays.
        // getDataBundleNameSync reads this mode to choose between the two carrier records.
        rest_->observeProperty("/tvn/props/rs_mode", [this, alive](const kestros::qpc::qpc_object_t& v) {
            if (!alive.expired() && kestros::qpc::qpc_get_type(v) == kestros::qpc::QPC_TYPE_INT64)
                radioSimMode_ = static_cast<int>(kestros::qpc::qpc_int64_get_value(v));
        });
    }
    {
        // The registration of the first stack: the operator bundle follows the registered network.
        std::weak_ptr<int> alive = lifetime_;
        connections_.push_back(event::global::registeredNetworkInfo.connect(
            queue_, [this, alive](const NetworkInstance& instance, const std::vector<RegisteredNetworkInfoChange>&,
                                  const RegisteredNetworkInfo& info) {
                if (alive.expired() || instance != NetworkInstance::kOne) return;
                handleRegisteredNetworkInfo_sync(info);
            }));
    }
    if (options_.withSOSHandler && !sos_) sos_ = CarrierBundleSOSHandler::create();
    // The option wins over the system observer. With neither, internet_ keeps its initial false
    // and a check waits for the internet event.
    if (options_.internetAvailable) {
        internet_ = options_.internetAvailable();
    } else if (auto observer = SystemObserver::instance()) {
        internet_ = observer->isInternetAvailable();
    }
    restoreUpdateSchedule_sync();
    clientLog().write(fku::level::kDebug, "Initializing Carrier Bundle Interface Client");
    ensureServer_sync();
    const plist::Value reply = server_->handleCommand(command("kInitialize"));
    // An entry that is missing or not a dictionary is copied as an empty one, which blanks the
    // record instead of leaving older values in it. The record is filled before the settings
    // reload because the reload takes its carrier file path from it.
    for (size_t i = 0; i < 4; ++i) {
        const plist::Value* bundle = reply.isDictionary() ? reply.get(kReplyKeys[i]) : nullptr;
        copyReplyInto_sync(kReplyTypes[i], bundle && bundle->isDictionary() ? *bundle : plist::Value::dictionary({}));
        LinkedBundleInfo& info = linked_[kReplyTypes[i]];
        // A bundle without a carrier file leaves the domain to the preferences store.
        if (settings_ && !info.carrierFilePath.empty())
            settings_->reloadPreferences(getBundlePreferenceDomain(kReplyTypes[i]), info.carrierFilePath);
        clientLog().write(fku::level::kInfo, kReplyLabels[i] + info.description());
    }
    (void)matchDefaultBundle_sync();
    if (options_.subscribeEvents) applyNetworkSimulation_sync();
}

// Overwrites what the server reports about the linked bundle and leaves the record's matchingInfo
// and activationInfo alone. Missing texts become empty and a missing or non-numeric technology
// becomes 0.
void CarrierBundleHandler::copyReplyInto_sync(BundleType type, const plist::Value& reply) {
    LinkedBundleInfo& info = linked_[type];
    info.bundle.name = reply.getString("kNameOfBundle").value_or("");
    info.bundle.identifier = reply.getString("kBundleIdentifier").value_or("");
    info.bundle.matchedPath = reply.getString("kMatchedPath").value_or("");
    info.bundle.resolvedPath = reply.getString("kResolvedPath").value_or("");
    info.bundle.version = reply.getString("kBundleVersion").value_or("");
    const plist::Value* tech = reply.get("kBundleTechnologyType");
    info.bundle.technology = static_cast<BundleTechnologyType>(tech && tech->isNumber() ? tech->asInt64() : 0);
    info.linkingPath = reply.getString("kLinkingPath").value_or("");
    info.preferenceFile = reply.getString("kPrefFile").value_or("");
    info.carrierFilePath = reply.getString("kCarrierFilePathName").value_or("");
}

// ---- update schedule ----

void CarrierBundleHandler::setUpdateTrigger_sync(CheckBundleUpdateUpon upon, BundleUpdateCheckTrigger trigger) {
    // The trigger is stored before the schedule is set because kTimerNow runs a check inside
    // setUpdateUpon_sync, and the request it sends carries trigger_.
    if (trigger != trigger_) {
        clientLog().write(fku::level::kInfo, "Setting update trigger from " + toString(trigger_) + " to " + toString(trigger));
        trigger_ = trigger;
    }
    setUpdateUpon_sync(upon);
}

void CarrierBundleHandler::setUpdateUpon_sync(CheckBundleUpdateUpon upon) {
    clientLog().write(fku::level::kInfo,
                      "Setting carrier bundle update upon from " + toString(upon_) + " to " + toString(upon));
    // Stored before the switch on purpose: the check under kTimerNow may call this function again
    // with the condition it has to wait for, and that inner value must be the one that remains.
    upon_ = upon;
    switch (upon) {
        case CheckBundleUpdateUpon::kTimerNow:
            saveNextUpdateDate_sync(nowAbsolute());
            cancelUpdateTimer_sync();
            checkBundleUpdate_sync();
            break;
        case CheckBundleUpdateUpon::kTimerExpiry: scheduleUpdateTimer_sync(); break;
        // rand() % 7 + 8 gives 8 to 14 days. A remainder of 3 means 11 days, or 950400 seconds
        // from now. The date has to be saved first, as the timer is computed from it.
        case CheckBundleUpdateUpon::kRegularTimerExpiry:
            saveNextUpdateDate_sync(nowAbsolute() + double(std::rand() % 7 + 8) * 86400.0);
            scheduleUpdateTimer_sync();
            break;
        // rand() % 24 + 1 gives 1 to 24 hours, used after failed or empty results. A remainder of
        // 0 means 3600 seconds.
        case CheckBundleUpdateUpon::kRegularShorterTimerExpiry:
            saveNextUpdateDate_sync(nowAbsolute() + double(std::rand() % 24 + 1) * 3600.0);
            scheduleUpdateTimer_sync();
            break;
        // Only the awaited condition is recorded here; the saved date and a timer that may be
        // pending stay as they are. For kInternetAvailable, internetAvailable_sync starts the
        // check.
        case CheckBundleUpdateUpon::kSubscriberInformationAvailable:
        case CheckBundleUpdateUpon::kInternetAvailable:
            clientLog().write(fku::level::kInfo, "Not starting an update timer, bundle update will be checked as soon as " +
                                                     toString(upon) + " happens");
            break;
    }
}

// Keeps the date in memory and in the device preferences, from which restoreUpdateSchedule_sync
// picks it up after a restart. No timer is armed here; callers that want one call
// scheduleUpdateTimer_sync afterwards.
void CarrierBundleHandler::saveNextUpdateDate_sync(double date) {
    nextUpdate_ = date;
    clientLog().write(fku::level::kInfo, "Saving the next update check at " + dateText(date));
    setDeviceSpecificPreference(kNextCarrierBundleUpdateCheckKey, plist::Value::date(date));
    submitUpdateScheduleMetric(*this);
}

void CarrierBundleHandler::cancelUpdateTimer_sync() {
    // Cancelling the timer cannot recall a block that is already waiting on the queue. The new
    // number makes such a block see a mismatch and return.
    ++timerGeneration_;
    timerPending_ = false;
    if (updateTimer_) updateTimer_->cancel();
    updateTimer_.reset();
}

std::string CarrierBundleHandler::pendingUpdateTimerName() const {
    return timerPending_ && updateTimer_ ? updateTimer_->getName() : std::string();
}

void CarrierBundleHandler::scheduleUpdateTimer_sync() {
    // Cancelling first leaves at most one timer pending. It also bumps the generation, so the
    // number captured below must be read after this call or the new timer's block would reject
    // itself.
    cancelUpdateTimer_sync();
    // Without a saved date the delay is 0 and the timer fires at once. The hours and days serve
    // the log only and are rounded down: 100000 seconds shows as 27 hours and 1 day.
    const int64_t seconds = nextUpdate_ ? secondsUntil(*nextUpdate_) : 0;
    const int64_t hours = seconds / 3600;
    const int64_t days = hours / 24;
    clientLog().write(fku::level::kInfo, "Scheduling a carrier bundle update check in seconds: " +
                                             std::to_string(seconds) + ", in hours: " + std::to_string(hours) +
                                             ", in days: " + std::to_string(days));
    const uint64_t generation = timerGeneration_;
    timerPending_ = true;
    std::weak_ptr<int> alive = lifetime_;
    // The delay is passed in microseconds, so 3600 seconds becomes 3600000000. An overdue date is
    // raised to 0 instead of giving a negative delay.
    updateTimer_ = FNKTimerService::instance()->createOneShotTimer(
        "Carrier bundle update timer", kestros::fku::TimeType::kUptime,
        std::chrono::microseconds(std::max<int64_t>(seconds, 0) * 1000000), queue_, [this, generation, alive] {
            if (alive.expired() || generation != timerGeneration_) return;
            timerPending_ = false;
            clientLog().write(fku::level::kInfo, "Carrier bundle update timer has fired");
            checkBundleUpdate_sync();
        });
}

void CarrierBundleHandler::checkBundleUpdate_sync() {
    clientLog().write(fku::level::kInfo, "Checking if there is carrier bundle update");
    // Information for either the carrier or the bootstrap bundle is enough. This test precedes the
    // internet test, so when both are missing the recorded wait is for the subscriber, and the
    // arrival of internet alone starts no check.
    if (!linked_[BundleType::kCarrier].matchingInfo && !linked_[BundleType::kBootstrap].matchingInfo) {
        clientLog().write(fku::level::kInfo, "Subscriber information not available, cannot check for bundle update "
                                             "now, will check once it is available");
        setUpdateUpon_sync(CheckBundleUpdateUpon::kSubscriberInformationAvailable);
        return;
    }
    if (!internet_) {
        clientLog().write(fku::level::kInfo, "Internet not available, will check for update after internet is available");
        setUpdateUpon_sync(CheckBundleUpdateUpon::kInternetAvailable);
        return;
    }
    std::vector<plist::Value> entries;
    for (BundleType t : {BundleType::kCarrier, BundleType::kOperator, BundleType::kBootstrap, BundleType::kDefault})
        appendCriteriaEntries_sync(t, entries);
    plist::Dictionary criteria;
    criteria.set("SupportsVoiceCall", plist::Value(productSupportsVoice()));
    criteria.set("DeviceName", plist::Value(kestros::device::productType()));
    criteria.set("kBundleUpdateCheckCriteria", plist::Value::array(std::move(entries)));
    // The server's direct reply is not used. The outcome arrives later through the
    // bundle_update_results event, and handleUpdateResults_sync then sets the next schedule.
    plist::Dictionary request(command("kCheckBundleUpdate"));
    request.set("kUpdateTrigger", plist::Value(static_cast<int64_t>(trigger_)));
    request.set("kMatchingCriteria", criteria.freeze());
    const plist::Value requestValue = request.freeze();
    ensureServer_sync();
    (void)server_->handleCommand(requestValue);
    clientLog().write(fku::level::kInfo, "Sent request " + describeForLog(requestValue) + " to check bundle update");
}

// Adds nothing without matching information, otherwise one or two entries: the subscriber's
// matching information, with the bundle found for it if there is one, and then the linked bundle
// asked for by its own name.
void CarrierBundleHandler::appendCriteriaEntries_sync(BundleType type, std::vector<plist::Value>& out) {
    const LinkedBundleInfo& state = linked_[type];
    if (!state.matchingInfo) {
        clientLog().write(fku::level::kInfo, "No matching info for " + toString(type));
        return;
    }
    const size_t prefix = std::string_view(kBundleIdPrefix).size();
    // This is a fresh look-up, so its result can differ from the linked record used for the second
    // entry below.
    const MatchedBundle found = lookupBundle_sync(type, *state.matchingInfo);
    plist::Dictionary a(*state.matchingInfo);
    // The identifier must be longer than the prefix so that the remainder is not empty. If the
    // test fails, the entry still goes out with the plain matching information.
    if (!found.name.empty() && found.identifier.size() > prefix) {
        if (found.technology == kBundleTechnologySimBased) a.remove(kMatchCarrierID);
        a.set("BundleIDOnTheDevice", plist::Value(found.identifier.substr(prefix)));
        a.set("BundleVersionOnTheDevice", plist::Value(found.version));
        a.set("kUpdateBundleType", plist::Value(static_cast<int64_t>(type)));
    }
    out.push_back(a.freeze());
    const LinkedBundleInfo& record = linked_[type];
    if (!record.bundle.name.empty() && record.bundle.identifier.size() > prefix) {
        const std::string id = record.bundle.identifier.substr(prefix);
        out.push_back(plist::Value::dictionary({{"BundleIDOnTheDevice", plist::Value(id)},
                                                {"BundleVersionOnTheDevice", plist::Value(record.bundle.version)},
                                                {"kBundleNameToCheckForUpdate", plist::Value(id)},
                                                {"kUpdateBundleType", plist::Value(static_cast<int64_t>(type))}}));
    }
}

void CarrierBundleHandler::handleUpdateResults_sync(const BundleUpdateResults& results) {
    auto has = [&](BundleUpdateResult r) {
        for (const auto& [id, result] : results)
            if (result == r) return true;
        return false;
    };
    // Starts from the regular 8 to 14 day wait and lets later rules override earlier ones. With
    // both kNewUpdate and kDownloadFailed, the bundles are re-matched and the next check still
    // comes within 24 hours. With kFailedToReachServer and kMalformedXML, the short timer replaces
    // the wait for internet.
    CheckBundleUpdateUpon upon = CheckBundleUpdateUpon::kRegularTimerExpiry;
    BundleUpdateCheckTrigger trigger = trigger_;
    if (has(BundleUpdateResult::kNewUpdate)) {
        clientLog().write(fku::level::kInfo, "New update has been installed");
        // Re-matching comes before the new schedule is set, so later checks report the newly
        // linked bundles.
        rematchAllBundles_sync();
        trigger = BundleUpdateCheckTrigger::kPeriodicCheck;
    }
    if (has(BundleUpdateResult::kFailedToReachServer)) {
        clientLog().write(fku::level::kInfo, "Could not reach the server, will try after internet becomes available");
        upon = CheckBundleUpdateUpon::kInternetAvailable;
    }
    if (has(BundleUpdateResult::kMalformedXML) || has(BundleUpdateResult::kNewUpdateFailed) ||
        has(BundleUpdateResult::kDownloadFailed) || has(BundleUpdateResult::kNewUpdateRefused)) {
        clientLog().write(fku::level::kInfo, "Could not check for update, will try shortly");
        upon = CheckBundleUpdateUpon::kRegularShorterTimerExpiry;
        trigger = BundleUpdateCheckTrigger::kShorterPeriodicCheck;
    }
    if (results.empty()) {
        clientLog().write(fku::level::kInfo, "No result from update check, will try shortly");
        upon = CheckBundleUpdateUpon::kRegularShorterTimerExpiry;
        trigger = BundleUpdateCheckTrigger::kShorterPeriodicCheck;
    }
    setUpdateTrigger_sync(upon, trigger);
}

void CarrierBundleHandler::restoreUpdateSchedule_sync() {
    // A stored value that is not a date is treated like no value, and a new regular date is drawn
    // and saved.
    auto saved = copyDeviceSpecificPreference(kNextCarrierBundleUpdateCheckKey, std::nullopt);
    CheckBundleUpdateUpon upon;
    if (saved && saved->isDate()) {
        nextUpdate_ = saved->dateValue();
        clientLog().write(fku::level::kInfo, "Retrieved next update from preferences file: " + dateText(*nextUpdate_));
        // An overdue check waits for subscriber information, which is not yet there this early in
        // start-up. A date one hour ahead arms a timer for about 3600 seconds and keeps the saved
        // date.
        upon = nowAbsolute() >= *nextUpdate_ ? CheckBundleUpdateUpon::kSubscriberInformationAvailable
                                             : CheckBundleUpdateUpon::kTimerExpiry;
    } else {
        clientLog().write(fku::level::kInfo, "No saved update date in preferences file");
        upon = CheckBundleUpdateUpon::kRegularTimerExpiry;
    }
    setUpdateTrigger_sync(upon, BundleUpdateCheckTrigger::kPeriodicCheck);
}

void CarrierBundleHandler::internetAvailable_sync(bool available) {
    if (available != internet_) {
        clientLog().write(fku::level::kInfo, std::string("Internet availability is changing from ") +
                                                 (internet_ ? "true" : "false") + " to " + (available ? "true" : "false"));
        internet_ = available;
    }
    // This test stands outside the change test, so a repeated "available" also starts the awaited
    // check. That matters after kFailedToReachServer, when internet_ may have been true all along.
    if (available && upon_ == CheckBundleUpdateUpon::kInternetAvailable) {
        clientLog().write(fku::level::kInfo, "Internet available, checking for bundle update");
        checkBundleUpdate_sync();
    }
}

void CarrierBundleHandler::dumpState_sync() {
    auto line = [](const std::string& t) { clientLog().write(fku::level::kInfo, t); };
    line("----------------------------------------");
    line("      Carrier Bundle Dump State");
    line("----------------------------------------");
    ensureServer_sync();
    (void)server_->handleCommand(command("kDumpState"));
    for (const auto& [type, info] : linked_) line("Linked " + toString(type) + " bundle: " + info.description());
    for (const auto& [type, entries] : lookupCache_) {
        line("Cached look up results for " + toString(type));
        for (const auto& [criteria, bundle] : entries)
            line("Match criteria " + describeForLog(criteria) + " bundle: " + bundle.description());
    }
    line(std::string("Current technology : ") + getRadioAccessTechnologyName(tables_.currentRat()));
    auto code = [](const OperatorCode& c) { return c.isSet() ? c.text() : std::string("< Not Present >"); };
    line("Current Network MCC : " + code(tables_.networkMcc()));
    line("Current Network MNC : " + code(tables_.networkMnc()));
    line("Current Network Bundle info for CDMA 1x network : " + describe(tables_.currentCdma1xResult()));
    for (const auto& l : tables_.dumpLines()) line(l);
    line(std::string("Internet available: ") + (internet_ ? "true" : "false"));
    line("Check bundle update upon: " + toString(upon_));
    line("Date of next update: " + (nextUpdate_ ? dateText(*nextUpdate_) : std::string("none")));
}

// ---- facade ----

MatchedBundle CarrierBundleHandler::lookupCarrierBundleSync(const plist::Value& info) {
    // Capturing by reference works because syncValue returns only after the block has run. The
    // "Async" methods outlive their caller's frame and so take their arguments by value.
    return queue_->syncValue([&] { return lookupBundleWithEquivalents_sync(BundleType::kCarrier, info); });
}

std::optional<LinkedBundleInfo> CarrierBundleHandler::linkedBundleSync(BundleType type) {
    return queue_->syncValue([&]() -> std::optional<LinkedBundleInfo> {
        // find is used because linked_[type] would create an empty record. Callers can thus tell a
        // type with no record, which gives nothing, from a record whose bundle name is empty.
        if (auto it = linked_.find(type); it != linked_.end()) return it->second;
        return std::nullopt;
    });
}

CarrierBundleHandler::LinkedBundles CarrierBundleHandler::getLinkedBundlesSync(BundleType type) {
    return queue_->syncValue([&] {
        LinkedBundles out;
        if (type != BundleType::kCarrier && type != BundleType::kCarrier_2) return out;
        auto it = linked_.find(type);
        if (it == linked_.end()) return out;
        out.technology = it->second.bundle.technology;
        out.matchingInfo = copyBundleMatchingInfo_sync(type);
        out.activationInfo = it->second.activationInfo;
        return out;
    });
}

std::optional<std::string> CarrierBundleHandler::getCarrierBundleNameSync() {
    auto info = linkedBundleSync(BundleType::kCarrier);
    if (!info) return std::nullopt;
    return info->bundle.name;
}

std::optional<std::string> CarrierBundleHandler::getDataBundleNameSync() {
    // The mode is fetched in its own wait, and linkedBundleSync then waits again. Calling it
    // inside the first block would make the queue wait for itself.
    const int mode = queue_->syncValue([&] { return radioSimMode_; });
    auto info = linkedBundleSync(mode == 2 ? BundleType::kCarrier_2 : BundleType::kCarrier);
    if (!info) return std::nullopt;
    return info->bundle.name;
}

BundleTechnologyType CarrierBundleHandler::getCarrierBundleTechnologyTypeSync() {
    auto info = linkedBundleSync(BundleType::kCarrier);
    return info ? info->bundle.technology : kBundleTechnologyTypeUnknown;
}

std::string CarrierBundleHandler::getCarrierFilePathSync(BundleType type) {
    auto info = linkedBundleSync(type);
    return info ? info->carrierFilePath : std::string();
}

std::string CarrierBundleHandler::getCarrierBundleDirectorySync() {
    return queue_->syncValue([&] { return getBundleLinkPath(BundleType::kCarrier); });
}

void CarrierBundleHandler::resetAsync() {
    queue_->async(guarded([this] { rematchAllBundles_sync(); }));
}

void CarrierBundleHandler::checkBundleUpdateAsync() {
    // If subscriber information or internet is missing, the request is not lost: only the awaited
    // condition changes, and trigger_ stays kUser for the check that follows.
    queue_->async(guarded([this] { setUpdateTrigger_sync(CheckBundleUpdateUpon::kTimerNow, BundleUpdateCheckTrigger::kUser); }));
}

void CarrierBundleHandler::matchCarrierBundleAsync(plist::Value info, WirelessTechnologyList technology) {
    queue_->async(guarded([this, info = std::move(info), technology] {
        (void)matchCarrierBundle_sync(info, std::nullopt, technology, true);
    }));
}

void CarrierBundleHandler::handleRegisteredNetworkInfoAsync(RegisteredNetworkInfo info) {
    queue_->async(guarded([this, info = std::move(info)] { handleRegisteredNetworkInfo_sync(info); }));
}

bool CarrierBundleHandler::isTetheringEditingSupported() {
    auto settings = getCarrierSettings();
    auto value = settings ? settings->CopyValueFromBundleWithDefault(kDataBundleDomain, "MandatoryVerify", std::nullopt,
                                                                     false)
                          : std::nullopt;
    // Asking for the data bundle name waits on the shared handler's queue, so this function must
    // not be called from that queue.
    return tetheringEditingAllowed(value, instance().getDataBundleNameSync());
}

bool tetheringEditingAllowed(const std::optional<plist::Value>& mandatoryVerify,
                             const std::optional<std::string>& dataBundleName) {
    // Missing or malformed input refuses editing, but an empty "SIMs" array allows it. With "SIMs"
    // holding "A" and "B", the data bundle "A" is refused and "C" is allowed; elements that are
    // not strings are skipped.
    if (!mandatoryVerify || !mandatoryVerify->isDictionary() || !dataBundleName) return false;
    auto sims = mandatoryVerify->getArray("SIMs");
    if (!sims) return false;
    for (const auto& e : sims->elements())
        if (e.isString() && e.stringValue() == *dataBundleName) return false;
    return true;
}

// Returns as soon as the initialization is queued. Code that needs the linked bundles right away
// can call flush() or one of the "Sync" getters, which wait behind it.
void startCarrierBundles() { CarrierBundleHandler::instance().start(); }
