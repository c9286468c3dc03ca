/*
 * Chooses the outgoing caller ID for relayed calls from the account's display name, its aliases
 * and the numbers the device manager offers. Changes of accounts, devices or display name and each
 * daemon connection lead to the same update, which chooses again, compares with the old value, and
 * on a difference saves it and tells the delegate. The value lives on the serial queue_, where it
 * is loaded, stored and saved in order. Availability changes take a shorter path and go straight
 * to the delegate.
 */
#include "ringwardd/DWXRingwardDaemon/RWDAccountsController.h"

#include <strings.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "kestros/base/Singleton.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/dwx/DWXMessagingAccounts.h"
#include "kestros/prefs/Preferences.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDLKSDeviceManager.h"

using kestros::plist::Value;

namespace {
constexpr const char* kCategory = "AccountsController";
constexpr const char* kLastKnownOutgoingCallerIDKey = "lastKnownOutgoingCallerID";
constexpr int kServiceVideo = 0;
constexpr int kServiceAudio = 2;

// The framework's notification names, looked up once per process (each test looks afresh).
struct NameCache {
    // Two levels of optional: an empty outer one means not looked up yet, an empty inner one means
    // looked up and not offered by the framework.
    std::optional<std::optional<std::string>> didConnect, displayNameChanged;
};
// Answers the name; a name the framework lacks is reported the first time it is looked up only.
const std::optional<std::string>& lookUpReportingMissing(std::optional<std::optional<std::string>>& slot,
                                                         const char* symbol);
NameCache& nameCache() {
    static NameCache c;
    // The hook calls nameCache() again, which works because it runs on a later reset and not
    // during this initialization.
    static const bool registered = [] {
        kestros::registerSingletonReset([] { nameCache() = NameCache{}; });
        return true;
    }();
    (void)registered;
    return c;
}
// A missing name is remembered like a found one, so the framework is asked once per slot until a
// reset empties the cache.
const std::optional<std::string>& lookUp(std::optional<std::optional<std::string>>& slot, const char* symbol) {
    if (!slot) slot = DWXIMCopyNotificationName(symbol);
    return *slot;
}

const std::optional<std::string>& lookUpReportingMissing(std::optional<std::optional<std::string>>& slot,
                                                         const char* symbol) {
    // Must be read before lookUp, which fills the slot; afterwards each call would look like a
    // repeated one.
    bool first = !slot;
    const auto& name = lookUp(slot, symbol);
    if (!name && first)
        RWDLog(kCategory, 3, "Could not weak link notification string '{}'. Not observing notifications for it.", symbol);
    return name;
}

std::string orNull(const std::string& s) { return s.empty() ? "(null)" : s; }

std::string setDescription(const std::vector<std::string>& values) {
    std::string out;
    for (const auto& v : values) out += (out.empty() ? "" : ", ") + v;
    return "(" + out + ")";
}

// Case-insensitive order; ties keep a stable order by the text itself.
std::vector<std::string> sortedCaseInsensitive(const std::set<std::string>& values) {
    std::vector<std::string> out(values.begin(), values.end());
    // The input comes from a set and so arrives in byte order, which settles ties: "B", "a" and
    // "A" arrive as A, B, a and leave as A, a, B.
    std::stable_sort(out.begin(), out.end(),
                     [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
    return out;
}
}  // namespace

std::shared_ptr<RWDAccountsController> RWDAccountsController::create() {
    // start() is kept out of the constructor because weak_from_this yields an empty pointer until
    // a shared_ptr owns the object, and every registration in start() needs it.
    auto self = std::shared_ptr<RWDAccountsController>(new RWDAccountsController());
    self->start();
    return self;
}

RWDAccountsController::RWDAccountsController()
    : queue_(kestros::dispatch::Queue::createSerial(RWDAccountsControllerListenerID)) {}

// Undoes the registrations made by start() and parlexDidConnect. The display name observer is kept
// apart from observers_ and has to be removed separately.
RWDAccountsController::~RWDAccountsController() {
    auto& availability = VSRCServiceAvailabilityCenter::sharedInstance();
    availability.removeListenerID(RWDAccountsControllerListenerID, kServiceVideo);
    availability.removeListenerID(RWDAccountsControllerListenerID, kServiceAudio);
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    for (auto t : observers_) center.removeObserver(t);
    if (displayNameObserver_) center.removeObserver(*displayNameObserver_);
    if (visoralService_) visoralService_->removeDelegate(this);
    if (deviceManager_) deviceManager_->removeServiceDelegate(this);
}

void RWDAccountsController::start() {
    auto self = static_cast<const void*>(this);
    RWDLog(kCategory, 2, "Initializing <RWDAccountsController {}>", self);
    // Queued before any callback is registered, so on the serial queue the stored value is loaded
    // ahead of every newer choice and cannot overwrite one.
    loadLastKnownOutgoingCallerID();
    std::weak_ptr<RWDAccountsController> weak = weak_from_this();
    auto main = kestros::dispatch::Queue::main();
    visoralService_ = kestros::lks::Service::create(RWDVisoralLKSServiceName);
    visoralService_->addDelegate(weak, main);
    // The manager registered with its service first, so its own update of the same change is queued
    // before this controller's callback, which reads the manager's numbers through the manager's queue.
    deviceManager_ = RWDLKSDeviceManager::sharedInstance();
    deviceManager_->addServiceDelegate(weak, main);
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    if (const auto& name = lookUpReportingMissing(nameCache().didConnect, DWXIMDaemonDidConnectNotificationSymbol))
        observers_.push_back(center.addWeakObserver<RWDAccountsController>(
            weak, *name, nullptr,
            [](RWDAccountsController& s, const kestros::notify::Notification& n) { s.parlexDidConnect(n); }));
    // Connects only after the observer above is in place, so a connect notification that follows
    // reaches parlexDidConnect.
    DWXIMDaemonControllerConnectToDaemon();
    auto& availability = VSRCServiceAvailabilityCenter::sharedInstance();
    availability.addListenerID(RWDAccountsControllerListenerID, kServiceVideo);
    availability.addListenerID(RWDAccountsControllerListenerID, kServiceAudio);
    observers_.push_back(center.addWeakObserver<RWDAccountsController>(
        weak, VSRCServiceAvailabilityDidChangeNotification, nullptr,
        [](RWDAccountsController& s, const kestros::notify::Notification& n) { s.serviceAvailabilityChanged(n); }));
    RWDLog(kCategory, 2, "Visoral Audio availability is {}. Visoral Video availability is {}", visoralAudioAvailability(),
           visoralVideoAvailability());
    RWDLog(kCategory, 2, "Initialized <RWDAccountsController {}>", self);
}

void RWDAccountsController::loadLastKnownOutgoingCallerID() {
    std::weak_ptr<RWDAccountsController> weak = weak_from_this();
    queue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        auto v = kestros::prefs::copyAppValue(kLastKnownOutgoingCallerIDKey, DWXBundleIdentifierDialwickFramework);
        RWDLog(kCategory, 2, "Loaded last known outgoing caller ID as {}", v ? v->description() : std::string("(null)"));
        if (!v) return;
        if (v->isString()) {
            self->outgoingCallerID_ = v->stringValue();
            return;
        }
        RWDLog(kCategory, 3, "Last known outgoing caller ID value was not a string: {} (class={})", v->description(),
               kestros::plist::typeName(v->type()));
        // A stored value of the wrong type is dropped for good: saving an empty caller ID removes
        // the entry, so the next launch finds nothing to reject.
        self->outgoingCallerID_.clear();
        self->saveOutgoingCallerID_sync();
    });
}

// On queue_. An empty caller ID removes the stored one.
void RWDAccountsController::saveOutgoingCallerID_sync() {
    std::optional<Value> v;
    if (!outgoingCallerID_.empty()) v = Value(outgoingCallerID_);
    kestros::prefs::setAppValue(kLastKnownOutgoingCallerIDKey, v, DWXBundleIdentifierDialwickFramework);
    kestros::prefs::appSynchronize(DWXBundleIdentifierDialwickFramework);
}

std::string RWDAccountsController::outgoingCallerID() const {
    // On queue_ itself the field is read directly, because a synchronous call onto the serial
    // queue already running this code would deadlock.
    if (queue_->isCurrent()) return outgoingCallerID_;
    return queue_->syncValue([this] { return outgoingCallerID_; });
}

// Does not write outgoingCallerID_. It sets the account's display name, which
// updateOutgoingCallerID considers first, so the value changes only when a later update accepts
// that name as an available phone number.
void RWDAccountsController::setOutgoingCallerID(const std::string& id) {
    std::weak_ptr<RWDAccountsController> weak = weak_from_this();
    kestros::dispatch::Queue::main()->async([weak, id] {
        // Checks only that the controller still exists; the work below uses the account and not
        // the controller.
        if (!weak.lock()) return;
        auto account = DWXPreferredAccountForService(DWXIMServiceVisoral);
        if (!account) {
            RWDLog(kCategory, 3, "No account of {} to set the outgoing caller ID {} on", DWXIMServiceVisoral, orNull(id));
            return;
        }
        // An alias already on the account is not added again. A failed add is logged with its
        // validation state, and the display name is set either way.
        if (!DWXIMAccountHasAlias(*account, id)) {
            RWDLog(kCategory, 2, "Adding {} as an alias on account {}", orNull(id), account->description());
            if (!DWXIMAccountAddAlias(*account, id)) {
                auto validation = DWXIMAccountValidationForAlias(*account, id);
                auto vetted = DWXIMAccountVettedAliases(*account);
                RWDLog(kCategory, 4,
                       "Failed to add alias {} to account {}. Validation status: {}, validation error reason: {}, vetted "
                       "aliases: {}",
                       orNull(id), account->description(), validation.status, validation.errorReason,
                       setDescription({vetted.begin(), vetted.end()}));
            }
        }
        RWDLog(kCategory, 2, "Updating display name to {} on account {}", orNull(id), account->description());
        DWXIMAccountSetDisplayName(*account, id);
    });
}

// Asked under the same listener ID that start() registers for both services.
long RWDAccountsController::visoralAudioAvailability() const {
    return VSRCServiceAvailabilityCenter::sharedInstance().availabilityForListenerID(RWDAccountsControllerListenerID,
                                                                                     kServiceAudio);
}
long RWDAccountsController::visoralVideoAvailability() const {
    return VSRCServiceAvailabilityCenter::sharedInstance().availabilityForListenerID(RWDAccountsControllerListenerID,
                                                                                     kServiceVideo);
}
// Only the value 1 counts as available; any other answer gives false.
bool RWDAccountsController::isVisoralAudioAvailable() const { return visoralAudioAvailability() == 1; }
bool RWDAccountsController::isVisoralVideoAvailable() const { return visoralVideoAvailability() == 1; }

// True only if both accounts exist, are active and have a profile ID, and the IDs are equal
// regardless of case, so "Ab1" matches "aB1". Both accounts are logged first, which shows the
// reason for a false.
bool RWDAccountsController::visoralIDMatchesQuillonID() const {
    auto visoral = DWXLKSServiceCloudAccount(RWDVisoralLKSServiceName);
    auto relay = DWXLKSServiceCloudAccount(relayServiceName_);
    auto describe = [](const std::optional<DWXCloudAccount>& a) { return a ? a->name : std::string("(null)"); };
    RWDLog(kCategory, 2,
           "Visoral Nimbrel account is {} (isActive={}, profileID={}) and relay Nimbrel account is {} (isActive={}, "
           "profileID={})",
           describe(visoral), visoral && visoral->isActive ? 1 : 0,
           visoral && visoral->profileID ? *visoral->profileID : "(null)", describe(relay),
           relay && relay->isActive ? 1 : 0, relay && relay->profileID ? *relay->profileID : "(null)");
    if (!visoral || !relay || !visoral->isActive || !relay->isActive) return false;
    if (!visoral->profileID || !relay->profileID) return false;
    return strcasecmp(visoral->profileID->c_str(), relay->profileID->c_str()) == 0;
}

std::string RWDAccountsController::debugDescription() const {
    return fmt::format("<RWDAccountsController {}>\n    visoralIDMatchesQuillonID: {}\n    visoralAudioAvailability: {}\n"
                       "    visoralVideoAvailability: {}\n    outgoingCallerID: {}\n",
                       static_cast<const void*>(this), visoralIDMatchesQuillonID() ? "YES" : "NO",
                       visoralAudioAvailability(), visoralVideoAvailability(), orNull(outgoingCallerID()));
}

void RWDAccountsController::serviceActiveAccountsChanged(kestros::lks::Service& service,
                                                         const std::vector<kestros::lks::Account>& accounts) {
    std::string list;
    for (const auto& a : accounts) list += (list.empty() ? "" : ", ") + a.uniqueID;
    RWDLog(kCategory, 2, "Active accounts changed for service {}: ({})", service.serviceName(), list);
    // Told on every account change, before the caller ID is chosen again and whether or not it
    // then differs.
    if (auto d = delegate_.lock()) d->accountsChanged();
    updateOutgoingCallerIDAndSendDelegateCallbacksIfNecessary();
}

// The device list passed in is not used: the available numbers are read from the device manager,
// whose own update must come first.
void RWDAccountsController::serviceDevicesChanged(kestros::lks::Service& service, const std::vector<kestros::lks::Device>&) {
    RWDLog(kCategory, 2, "Devices changed for service {}", service.serviceName());
    updateOutgoingCallerIDAndSendDelegateCallbacksIfNecessary();
}

void RWDAccountsController::parlexDidConnect(const kestros::notify::Notification& n) {
    RWDLog(kCategory, 2, "Received daemon connected notification: {}", n.name);
    updateOutgoingCallerIDAndSendDelegateCallbacksIfNecessary();
    const auto& name =
        lookUpReportingMissing(nameCache().displayNameChanged, DWXIMAccountDisplayNameChangedNotificationSymbol);
    if (!name) return;
    // Every connection would add another observation; one is enough for one update per change.
    if (displayNameObserver_) return;
    std::weak_ptr<RWDAccountsController> weak = weak_from_this();
    displayNameObserver_ = kestros::notify::NotificationCenter::defaultCenter().addWeakObserver<RWDAccountsController>(
        weak, *name, nullptr,
        [](RWDAccountsController& s, const kestros::notify::Notification& n) { s.displayNameChanged(n); });
}

void RWDAccountsController::displayNameChanged(const kestros::notify::Notification& n) {
    RWDLog(kCategory, 2, "Received display name changed notification: {}", n.name);
    updateOutgoingCallerIDAndSendDelegateCallbacksIfNecessary();
}

// Availability plays no part in choosing the caller ID, so nothing is recomputed here.
void RWDAccountsController::serviceAvailabilityChanged(const kestros::notify::Notification& n) {
    RWDLog(kCategory, 2, "Received service availability changed notification: {}", n.name);
    if (auto d = delegate_.lock()) d->visoralAvailabilityChanged();
}

// Tries three sources in turn: the display name, then the aliases, then the available numbers. The
// first two must be a phone number and be available. With an e-mail address as display name,
// aliases N2 and N3 and available numbers N1 and N3, the choice is N3; if only N1 were available,
// it would be N1.
void RWDAccountsController::updateOutgoingCallerID() {
    auto available = deviceManager_->availableOutgoingRelayCallerIDs();
    auto availableSorted = sortedCaseInsensitive(available);
    RWDLog(kCategory, 2, "Choosing ougoingRelayCallerID based on available outgoing relay Caller IDs: {}",
           setDescription(availableSorted));
    auto account = DWXPreferredAccountForService(DWXIMServiceVisoral);
    // Without an account the candidate is empty and there are no aliases, which leaves the
    // available numbers as the source.
    std::string candidate = account ? DWXIMAccountDisplayName(*account) : std::string();
    bool isPhone = DWXIMStringIsPhoneNumber(candidate);
    bool listed = available.count(candidate) > 0;
    std::string choice;
    if (isPhone && listed) {
        choice = candidate;
    } else {
        auto aliases = account ? sortedCaseInsensitive(DWXIMAccountAliases(*account)) : std::vector<std::string>{};
        RWDLog(kCategory, 2,
               "Outgoing Caller ID {} does not appear to be a phone number ({}) or is not in our list of available "
               "outgoing relay Caller IDs ({}). Sorting the aliases and picking the first one that satisfies the "
               "aforementioned requirements: {}",
               orNull(candidate), isPhone ? 0 : 1, listed ? 0 : 1, setDescription(aliases));
        // The aliases are sorted, so the same set gives the same choice each time, whatever order
        // the account lists them in.
        auto it = std::find_if(aliases.begin(), aliases.end(), [&](const std::string& a) {
            return DWXIMStringIsPhoneNumber(a) && available.count(a) > 0;
        });
        if (it != aliases.end()) {
            choice = *it;
        } else {
            RWDLog(kCategory, 2,
                   "No aliases appear to be a phone number either and exist in our list of available outgoing relay "
                   "Caller IDs. Sorting the available outgoing relay Caller IDs and picking the first one: {}",
                   setDescription(availableSorted));
            // With nothing available the choice stays empty, and a later save then removes the
            // stored caller ID.
            if (!availableSorted.empty()) choice = availableSorted.front();
        }
    }
    std::weak_ptr<RWDAccountsController> weak = weak_from_this();
    // The store is asynchronous, yet a synchronous read queued after it already sees the new
    // value.
    queue_->async([weak, choice] {
        auto self = weak.lock();
        if (!self) return;
        self->outgoingCallerID_ = choice;
        RWDLog(kCategory, 2, "Outgoing Caller ID is {}", orNull(choice));
    });
}

// Must be called off queue_. On that queue outgoingCallerID() reads the field directly, ahead of
// the store still waiting in the queue, so before and after would be equal and the change missed.
// An unchanged choice is neither saved nor reported.
void RWDAccountsController::updateOutgoingCallerIDAndSendDelegateCallbacksIfNecessary() {
    auto before = outgoingCallerID();
    updateOutgoingCallerID();
    auto after = outgoingCallerID();  // after the store: the queue is serial
    if (before == after) return;
    std::weak_ptr<RWDAccountsController> weak = weak_from_this();
    // saveOutgoingCallerID_sync has to run on queue_. It saves the field as it stands when the
    // block runs, so a newer choice stored in between is the one written.
    queue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        RWDLog(kCategory, 2, "Saving last known outgoing caller ID as {}", orNull(self->outgoingCallerID_));
        self->saveOutgoingCallerID_sync();
    });
    // The delegate does not wait for the save, but outgoingCallerID() already returns the new
    // value.
    if (auto d = delegate_.lock()) d->outgoingCallerIDChanged();
}
