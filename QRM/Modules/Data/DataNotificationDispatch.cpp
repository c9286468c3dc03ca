/*
 * Carries client notifications to TVNQpcServer over one serial queue. They come either from
 * components that call postNotification() or from internal notifications, which translate() maps
 * by number to zero or more client events. Posts made while stopped collect in waiting_, and the
 * next start() hands them to the queue. A second thread runs a run loop alongside, and start()
 * waits until that loop is published. One mutex guards the running flag, the waiting list and the
 * thread's state; sending happens on the queue without it. Some numbers act on the data service or
 * the radio instead of yielding an event.
 */
#include "QRM/Modules/Data/DataNotificationDispatch.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "QRM/Modules/CallModule/CallController.h"
#include "QRM/Modules/Common/SettingsModel.h"
#include "QRM/Modules/Common/SpecialNumbers.h"
#include "QRM/Modules/Data/DataServiceInterface.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "Telvane/Source/AirplaneMode/PVNSettings.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "Telvane/Source/Localization/LocalizationHandler.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"
#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/notify/Notify.h"
#include "kestros/root/Root.h"

namespace {

// The returned shared pointer keeps the service alive for the caller's whole block; it can be
// null, so each use tests it first.
std::shared_ptr<DataServiceInterface> dataService() { return copySharedDataService(); }

constexpr const char* kSignificantTimeChange = "SignificantTimeChangeNotification";
constexpr const char* kLocalTimeLink = "/var/db/timezone/localtime";
constexpr uint32_t kModelTimeZone = 0x2000;
constexpr uint32_t kModelEventSender = 0x1020;

// The clock moved or the zone changed: follow the system's zone link before telling the modules.
void handleSignificantTimeChange() {
    if (hasRadioModels(kModelTimeZone)) {
        char target[1024];
        // readlink does not terminate the string, so one byte is held back for the zero written
        // below. If the link can't be read, TZ keeps its value and tzset still runs.
        const ssize_t n = ::readlink(kestros::root::path(kLocalTimeLink).c_str(), target, sizeof target - 1);
        if (n > 0) {
            target[n] = 0;
            ::setenv("TZ", target, 1);
        }
    }
    ::tzset();
    // Fired after tzset so that handlers converting to local time already see the new zone.
    event::global::significantTimeChange.fire();
}

// A call-setting answer is followed by event 13 when a special-number session waits for it.
constexpr uint32_t kSpecialNumberFlagSettingsAnswer = 0x4;
// Clears the flag as it reads it, so one waiting session yields event 13 once, however many
// setting answers follow.
bool takeSpecialNumberSettingsAnswer() {
    if (!(getSpecialNumberSessionFlags() & kSpecialNumberFlagSettingsAnswer)) return false;
    clearSpecialNumberSessionFlags(kSpecialNumberFlagSettingsAnswer);
    return true;
}

// The number the radio's settings model keeps (its voicemail number); empty without one.
std::string settingsModelNumber() {
    QRMRadioModule* radio = getRadioModule();
    std::shared_ptr<SettingsModel> settings = radio ? radio->getSettingsModel() : nullptr;
    QRMPhoneNumber number;
    if (!settings || !settings->getVoicemailNumber(number)) return {};
    return number.getDigits();
}

}  // namespace

DataNotificationDispatch& DataNotificationDispatch::instance() {
    static std::once_flag once;
    static DataNotificationDispatch* dispatch = nullptr;
    std::call_once(once, [] {
        dispatch = new DataNotificationDispatch;  // leaked: its queue may still run at exit
        // The reset keeps the object and empties it, so a later start() works on the same instance
        // with nothing left to send. stop() takes mutex_ itself, so the lock may be taken only
        // after it returns.
        kestros::registerSingletonReset([] {
            dispatch->stop();
            std::lock_guard<std::mutex> lock(dispatch->mutex_);
            dispatch->waiting_.clear();
        });
    });
    return *dispatch;
}

DataNotificationDispatch::DataNotificationDispatch()
    : queue_(kestros::dispatch::Queue::createSerial("com.quillon.telvane.data.dispatch")) {}

bool DataNotificationDispatch::isRunning() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

void DataNotificationDispatch::platformThreadMain() {
    kestros::runloop::RunLoopPtr loop = kestros::runloop::RunLoop::current();
    // Keeps the default mode from running empty while nothing else is scheduled on it.
    kestros::runloop::SourcePtr keepAlive = kestros::runloop::Source::create([] {});
    loop->addSource(keepAlive, kestros::runloop::kDefaultMode);
    // Runs before the loop is published below, so start() does not get past its wait until this
    // call has returned.
    PVNSettings::instance().start();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        platformLoop_ = loop;
        platformKeepAlive_ = keepAlive;
        platformChanged_.notify_all();
    }
    // Each pass tests the stop flag again, so a run that returns for some other reason simply goes
    // round once more. The lock is released before the loop runs because stopPlatformThread()
    // needs it to set the flag.
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (platformStop_) break;
        }
        loop->runInMode(kestros::runloop::kDefaultMode, kestros::runloop::kForever, true);
    }
    PVNSettings::instance().stop();
    loop->removeSource(keepAlive, kestros::runloop::kDefaultMode);
    std::lock_guard<std::mutex> lock(mutex_);
    // start() waits for platformLoop_ to be non-null. If the old loop stayed here, the next
    // start() would go on before its new thread had published one.
    platformLoop_.reset();
    platformKeepAlive_.reset();
    platformChanged_.notify_all();
}

// Takes the thread out of the member under the lock and joins it after the lock is released: the
// ending thread locks mutex_ to clear its loop, so joining with the lock held would deadlock. For
// the same reason callers must not hold mutex_, and the platform thread must not call this on
// itself. Without a thread it returns at once.
void DataNotificationDispatch::stopPlatformThread() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!platformThread_.joinable()) return;
        platformStop_ = true;
        if (platformKeepAlive_) platformKeepAlive_->signal();
        if (platformLoop_) platformLoop_->stop();
        thread = std::move(platformThread_);
    }
    thread.join();
}

void DataNotificationDispatch::start() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (running_) return;
    running_ = true;
    if (!platformThread_.joinable()) {
        platformStop_ = false;
        platformThread_ = std::thread([this] { platformThreadMain(); });
        // The wait gives up mutex_ while it sleeps, which lets the new thread lock it to publish
        // its loop. The predicate also covers a loop published before the wait begins.
        platformChanged_.wait(lock, [this] { return platformLoop_ != nullptr; });
    }
    // What was posted before the start goes out first, in its order.
    std::deque<Queued> waiting;
    // Swapping leaves waiting_ empty, so a later stop and start can't send the same posts twice.
    waiting.swap(waiting_);
    for (Queued& q : waiting) enqueue_locked(std::move(q));
    makeStaticLogger("evt").log(fku::level::kInfo, "Connecting");
    connection_ = event::data::notifyClientsOfQRMEvent.connect(queue_, [this](DataQRMEvent notification) {
        for (const ClientEvent& e : translate(notification)) send(e, e.first);
    });
    // A radio that sends its own internal notifications hands them to the same translation.
    if (hasRadioModels(kModelEventSender)) {
        if (QRMRadioModule* radio = getRadioModule()) {
            radio->setEventSender([this](int32_t number, const std::vector<int32_t>& values) {
                // The values arrive by reference and the block runs later, so they are copied into
                // it. Translating on the queue keeps these events in line with the posted ones.
                queue_->async([this, n = DataQRMEvent{number, values}] {
                    for (const ClientEvent& e : translate(n)) send(e, e.first);
                });
            });
        }
    }
    namespace notify = kestros::notify;
    (void)notify::notify_register_dispatch(kSignificantTimeChange, &timeChangeToken_, queue_,
                                           [](int) { handleSignificantTimeChange(); });
    (void)notify::notify_register_dispatch(kLanguageChangedNotification, &languageToken_, queue_,
                                           [](int) { LocalizationHandler::onSystemLanguageChanged(); });
}

void DataNotificationDispatch::stop() {
    // Comes before the lock because it takes mutex_ itself. It also runs when the dispatch is
    // already stopped, where it finds no thread and does nothing.
    stopPlatformThread();
    std::lock_guard<std::mutex> lock(mutex_);
    makeStaticLogger("misc").log(fku::level::kInfo, "Notification dispatch shutting down");
    if (!running_) return;
    running_ = false;
    // Tests the same mask as start(), so the sender installed there, which captures this object,
    // is taken out again.
    if (hasRadioModels(kModelEventSender)) {
        if (QRMRadioModule* radio = getRadioModule()) radio->setEventSender({});
    }
    connection_.disconnect();
    // Each token is set back to invalid after the cancel, so it is not cancelled a second time.
    for (int* token : {&timeChangeToken_, &languageToken_}) {
        if (*token != kestros::notify::NOTIFY_TOKEN_INVALID) (void)kestros::notify::notify_cancel(*token);
        *token = kestros::notify::NOTIFY_TOKEN_INVALID;
    }
    kestros::log::syslog(kestros::log::kNotice, "Notification dispatch shutdown");
    makeStaticLogger("misc").log(fku::level::kInfo, "Notification dispatch shutdown");
}

void DataNotificationDispatch::postNotification(int32_t event, const std::vector<int64_t>& values,
                                                const std::string& first, const std::string& second,
                                                const std::string& longText) {
    ClientEvent e{event, values};
    // A post with 20 values keeps its first 16. Below, a text of 300 bytes keeps 255 and a long
    // text of 2000 keeps 1023; shorter ones pass whole.
    if (e.values.size() > kMaxValues) e.values.resize(kMaxValues);
    Queued q{std::move(e), first.substr(0, 255), second.substr(0, 255), longText.substr(0, 1023)};
    // Held from the test of running_ through the enqueue, so stop() can't come in between and two
    // posting threads reach the queue in the order they took the lock.
    std::lock_guard<std::mutex> lock(mutex_);
    // Nothing goes out while the dispatch is not running; it waits for the next start.
    if (!running_) {
        waiting_.push_back(std::move(q));
        return;
    }
    enqueue_locked(std::move(q));
}

// The caller holds mutex_. The block owns its copy of the notification and runs later without the
// lock.
void DataNotificationDispatch::enqueue_locked(Queued q) {
    queue_->async([this, q = std::move(q)] { send(q.event, q.first, q.second, q.longText); });
}

void DataNotificationDispatch::afterQueued(std::function<void()> block) { queue_->async(std::move(block)); }

void DataNotificationDispatch::send(const ClientEvent& e, const std::string& first, const std::string& second,
                                    const std::string& longText) {
    static const uint8_t kNoUuid[16] = {};
    // The pointers refer to the caller's strings and values, which live until this call returns.
    // Absent texts go out as empty strings, not as null.
    TVNQpcServer::sendNotificationWithStrings(e.event, static_cast<uint32_t>(e.values.size()), e.values.data(), kNoUuid,
                                              first.c_str(), second.c_str(), longText.c_str(), false, false, false);
}

std::vector<DataNotificationDispatch::ClientEvent> DataNotificationDispatch::translate(const DataQRMEvent& n) {
    if (n.number == 0) return {};
    // Values beyond the 16 carried are dropped; values not received read as 0.
    const size_t received = std::min(n.values.size(), kMaxValues);
    // Zero-filled to full size, so the cases can read v[0] to v[3] without checking how many
    // values came.
    std::array<int64_t, kMaxValues> v{};
    for (size_t i = 0; i < received; ++i) v[i] = n.values[i];
    // Copies from v as it stands at the call, so a case must change v first. A count above the
    // number received pads with zeros, and 16 is the limit.
    auto first = [&](size_t count) { return std::vector<int64_t>(v.begin(), v.begin() + std::min(count, kMaxValues)); };
    switch (n.number) {
        case 9: {
            // The first four values carry the call's UUID bytes; -1 first means no call.
            bool known = false;
            if (v[0] != -1) {
                CallUuid uuid{};
                for (size_t i = 0; i < 4; ++i) {
                    const int32_t word = static_cast<int32_t>(v[i]);
                    // Copies each 32-bit word in the machine's own byte order, four bytes at a
                    // time, to fill the 16 bytes. Without a call controller the call counts as
                    // unknown.
                    std::memcpy(uuid.data() + 4 * i, &word, sizeof word);
                }
                if (auto calls = getSharedCallController()) known = calls->hasCall(uuid);
            }
            if (auto data = dataService())
                data->reactivateAssertedAndPostState(known ? "kCallControlError 2" : "kCallControlError 1", false);
            return {};
        }
        case 38: return {{39, first(received)}};
        case 75:
        case 76:
        case 77:
        case 78: {
            static constexpr int32_t kEvents[] = {57, 58, 59, 60};
            // Replaces whatever value came, so the event carries just 12. Number 76, for example,
            // gives index 1 and so event 58.
            v[0] = 12;
            std::vector<ClientEvent> out{{kEvents[n.number - 75], first(1)}};
            if (n.number == 75) out[0].first = settingsModelNumber();
            if (takeSpecialNumberSettingsAnswer()) out.push_back({13, {}});
            return out;
        }
        case 152: {
            std::vector<int64_t> status(kMaxValues);
            size_t count = 0;
            if (auto data = dataService()) count = data->getDataStatus(0, status.data(), status.size());
            // Cuts the buffer to the count the service reported. Without a service, event 43 still
            // goes out, with no values.
            status.resize(count);
            return {{43, status}};
        }
        case 157:
            // Writes the second slot and sends one value more than was received: a single value 7
            // becomes {7, 3}. Number 158 does the same with 2.
            v[1] = 3;
            return {{109, first(received + 1)}};
        case 158:
            v[1] = 2;
            return {{109, first(received + 1)}};
        case 178:
            if (auto data = dataService()) {
                // The mask has one bit for each connection type, so the shift selects this one
                // alone.
                data->setConnectionActive(1u << kDataConnectionCellularDataPlanProvisioning, false, kDataProtocolFamilyAny,
                                          "Data provisioning context deactivate");
            }
            return {};
        case 179:
            makeStaticLogger("cdp").logf(fku::level::kInfo, "Cellular Data Plan is telling the internet context to go: %s",
                                         v[0] == 1 ? "active" : "inactive");
            // Throttling is reset before the connection is switched, so the request meets the
            // cleared state. A missing second value reads as 0 and resets too; a missing first one
            // switches the connection off.
            if (auto data = dataService()) {
                // Unless told to keep it, the plan's word starts the internet connection afresh.
                if (v[1] != 1) data->resetThrottlingByConnection(kDataConnectionMaskInternet);
                data->setConnectionActive(kDataConnectionMaskInternet, v[0] == 1, kDataProtocolFamilyAny,
                                          "Due to Cellular Data Plan");
            }
            return {};
        case 180:
            if (QRMRadioModule* radio = getRadioModule()) radio->migrateDataAccount("Data account migration", 0);
            return {};
        case 186: return {{108, first(received)}};
        case 194: return {{135, first(received)}};
        case 208: return {{142, first(received)}};
        // Has five values whatever came: {1, 2} goes out as {1, 2, 0, 0, 0}.
        case 212: return {{148, first(5)}};
        case 213:
            // The last value names the client event; the others are its payload.
            if (received == 0) return {};
            // For example, {4, 5, 200} becomes event 200 with values {4, 5}. If more than 16
            // values came, the sixteenth is the one taken as the event.
            return {{static_cast<int32_t>(v[received - 1]), first(received - 1)}};
        default: return {};
    }
}
