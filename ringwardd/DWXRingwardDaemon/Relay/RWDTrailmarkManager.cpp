/*
 * Turns call notifications into hand-over, ringtone and app-history activities. Call changes are
 * resolved to a call record where they are posted, then handled on the main queue, where the
 * update methods read the current state through the environment's functions and pass broadcasts
 * and listeners to the communicator. In the other direction, the communicator reports a received
 * activity, which is matched by destination against the calls ringing here and may silence them.
 * Construction takes two steps, because observers and the delegate need a weak pointer that exists
 * only once a shared pointer owns the manager.
 */
#include "ringwardd/DWXRingwardDaemon/Relay/RWDTrailmarkManager.h"

#include <mutex>
#include <set>

#include "kestros/dispatch/Queue.h"
#include "kestros/dwx/DWXCallCapabilities.h"
#include "kestros/dwx/DWXCallCenter.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/dwx/DWXMessagingAccounts.h"
#include "kestros/telephony/TelephonyCenter.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallCapabilities.h"
#include "ringwardd/DWXRingwardDaemon/RWDTelephonyCall.h"

using kestros::plist::Dictionary;
using kestros::plist::Value;

namespace {
constexpr const char* kCategory = "TrailmarkManager";

// Guards gShared and the pointer it holds. It is not recursive, so code that runs while it is held
// must not come back to sharedInstance or resetForTests on the same thread.
std::mutex gMutex;
std::shared_ptr<RWDTrailmarkManager>* gShared = nullptr;  // leaked on purpose, like the other singletons

std::string describe(const DWXCallPtr& c) { return c ? c->description() : "(null)"; }
}  // namespace

// The functions ask their source on each call and keep no answer, so an update method that runs
// after a change sees the new value. The one thing stored here is the set of silenced identifiers
// further down.
RWDTrailmarkEnvironment RWDTrailmarkEnvironment::platform() {
    RWDTrailmarkEnvironment e;
    e.currentCalls = [] { return DWXCallCenter::sharedInstance()->currentAudioAndVideoCalls(); };
    // Both facts come from this daemon's own capabilities server, as its clients see them.
    e.supportsHostingTelephonyCalls = [] { return RWDCallCapabilities::sharedInstance()->state().supportsHostingTelephonyCalls; };
    e.isDrumvelCallingEnabled = [] { return RWDCallCapabilities::sharedInstance()->state().drumvelCallingEnabled; };
    // An empty identifier becomes nullopt, so callers only have to test whether a value is present
    // and do not listen or broadcast with an empty account ID.
    e.drumvelAccountID = []() -> std::optional<std::string> {
        auto id = DWXDrumvelAccountID();
        if (id.empty()) return std::nullopt;
        return id;
    };
    // The telephony daemon decides whether a call can be pulled; its changes arrive as
    // kRWDPullCallIsPossibleChangeNotification.
    e.callRelavoPossible = [] { return FNKCallIsCallRelavoPossible(); };
    // The cellular call knows whether it came through the primary device and what the other
    // device needs to pull it; other calls are neither.
    e.isDrumvelCall = [](const DWXCall& c) {
        // The cast gives null for a call of another kind, which then counts as not being a Drumvel
        // call.
        auto* cellular = dynamic_cast<const RWDTelephonyCall*>(&c);
        return cellular && cellular->isDrumvelCall();
    };
    e.relavoInfo = [](const DWXCall& c) {
        if (auto* cellular = dynamic_cast<const RWDTelephonyCall*>(&c)) return cellular->relavoInfo();
        // Other calls still give the receiving side something to find the call by: a dictionary
        // holding just the unique identifier.
        return Dictionary().set("uniqueProxyIdentifier", c.uniqueProxyIdentifier()).freeze();
    };
    // A daemon call keeps the flag itself, so the relay (which sets and reads it too) and this
    // manager agree: a call silenced from another device is announced back by neither. A record
    // that is no daemon call is remembered here instead.
    auto remotelySuppressed = std::make_shared<std::set<std::string>>();
    // Both functions capture the same shared set, so an identifier added by the suppressing one is
    // seen by this one, also after the environment has been copied or moved into a manager. The
    // set has no lock and relies on the manager's use of the main queue.
    e.ringtoneSuppressedRemotely = [remotelySuppressed](const DWXCall& c) {
        if (auto* call = dynamic_cast<const RWDCall*>(&c)) return call->ringtoneSuppressedRemotely();
        return remotelySuppressed->count(c.uniqueProxyIdentifier()) > 0;
    };
    e.suppressRingtoneDueToRemoteSuppression = [remotelySuppressed](DWXCall& c) {
        if (auto* call = dynamic_cast<RWDCall*>(&c)) {
            // The remote mark is set before the ringtone flag at the end of this function.
            // shouldSuppressRingtoneChanged reads the mark to decide whether to broadcast, so with
            // the opposite order a change handled in between would be announced back to the device
            // that sent it.
            call->setRingtoneSuppressedRemotely(true);
        } else {
            // Identifiers of calls that are gone are dropped on each insertion, which keeps the
            // set from growing over the daemon's life. With A and B stored and only B and C
            // current, silencing C leaves B and C.
            std::set<std::string> current;
            for (const auto& other : DWXCallCenter::sharedInstance()->currentAudioAndVideoCalls())
                current.insert(other->uniqueProxyIdentifier());
            std::erase_if(*remotelySuppressed, [&](const std::string& id) { return !current.count(id); });
            // Inserted after the pruning, so the call's own identifier stays even if the call has
            // already left the current list.
            remotelySuppressed->insert(c.uniqueProxyIdentifier());
        }
        c.setShouldSuppressRingtone(true);
    };
    e.localizedLabel = [](const DWXCall&) { return std::string(); };
    e.formattedPhoneNumber = [](const std::string& n, const std::string& iso) { return DWXFormattedPhoneNumber(n, iso); };
    return e;
}

// The first call creates and starts the manager while the lock is held, so two threads cannot each
// make one. A later call after resetForTests finds the inner pointer empty and creates a new
// manager.
std::shared_ptr<RWDTrailmarkManager> RWDTrailmarkManager::sharedInstance() {
    std::lock_guard lock(gMutex);
    if (!gShared) gShared = new std::shared_ptr<RWDTrailmarkManager>();
    if (!*gShared) *gShared = create(RWDTrailmarkEnvironment::platform());
    return *gShared;
}

void RWDTrailmarkManager::resetForTests() {
    std::shared_ptr<RWDTrailmarkManager> old;
    {
        // The pointer is only moved out under the lock. The manager is released after the block,
        // so its destructor, which calls into the notification centres, does not run with gMutex
        // held.
        std::lock_guard lock(gMutex);
        if (gShared) old = std::move(*gShared);
    }
    old.reset();
    kestros::activity::ActivityService::shared().resetForTests();
}

std::shared_ptr<RWDTrailmarkManager> RWDTrailmarkManager::create(RWDTrailmarkEnvironment env) {
    auto m = std::shared_ptr<RWDTrailmarkManager>(new RWDTrailmarkManager(std::move(env)));
    // start uses weak_from_this, which is still empty inside the constructor, so it has to wait
    // until the shared pointer exists.
    m->start();
    return m;
}

RWDTrailmarkManager::RWDTrailmarkManager(RWDTrailmarkEnvironment env)
    : env_(std::move(env)), communicator_(RWDTrailmarkCommunicator::create()) {}

// Removes both kinds of registration: the centre's by token, the telephony ones by the address
// given as observer in start. Blocks already queued hold a weak pointer and do nothing once the
// manager is gone.
RWDTrailmarkManager::~RWDTrailmarkManager() {
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    for (auto t : observers_) center.removeObserver(t);
    FNKTelephonyCenterRemoveEveryObserver(this);
}

// Matches the notification's object by address first, then falls back to the identifier in its
// user info, for a poster whose object is not one of the current records. Null means the call is
// unknown, and the observer then drops the change.
DWXCallPtr RWDTrailmarkManager::callForNotification(const kestros::notify::Notification& n) const {
    for (const auto& c : env_.currentCalls())
        if (c.get() == n.object) return c;
    if (auto id = n.userInfo.getString("uniqueProxyIdentifier"))
        return DWXCallCenter::sharedInstance()->callWithUniqueProxyIdentifier(*id);
    return nullptr;
}

void RWDTrailmarkManager::start() {
    // Set before the updates at the end of start, which may begin listening, so that an activity
    // received early finds its delegate.
    communicator_->setDelegate(weak_from_this());
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    auto weak = weak_from_this();
    auto observe = [&](const char* name, void (RWDTrailmarkManager::*handler)(const DWXCallPtr&)) {
        // Call changes may be posted from any queue; the manager works on the main queue. The
        // call is taken when the change is posted, so that one that has just ended is still there
        // when the main queue gets to it.
        observers_.push_back(center.addObserver(name, nullptr, [weak, handler](const kestros::notify::Notification& n) {
            auto self = weak.lock();
            if (!self) return;
            auto call = self->callForNotification(n);
            if (!call) return;
            auto main = kestros::dispatch::Queue::main();
            // A change posted on the main queue is handled before the post returns. From another
            // queue it is deferred, with the call held strongly and the manager weakly, so pending
            // work keeps the call alive but not the manager.
            if (main->isCurrent()) {
                ((*self).*handler)(call);
                return;
            }
            main->async([weak, handler, call] {
                if (auto s = weak.lock()) ((*s).*handler)(call);
            });
        }));
    };
    observe(DWXCallCenterCallStatusChangedNotification, &RWDTrailmarkManager::callStatusChanged);
    observe(DWXCallCenterVideoCallStatusChangedNotification, &RWDTrailmarkManager::callStatusChanged);
    observe(kRWDCallSeamloStateChangedNotification, &RWDTrailmarkManager::callSeamloChanged);
    observe(kRWDCallShouldSuppressRingingChangedNotification, &RWDTrailmarkManager::shouldSuppressRingtoneChanged);
    observe(kRWDCallStartedConnectingNotification, &RWDTrailmarkManager::callStartedConnecting);
    // Registered apart from the others because it concerns no call: the shared observer above
    // would drop it for lack of one. The centre is given the main queue here, so the block does no
    // hop of its own.
    observers_.push_back(center.addObserver(kRWDDrumvelCallingChangedNotification, nullptr, kestros::dispatch::Queue::main(),
                                            [weak](const kestros::notify::Notification&) {
                                                if (auto self = weak.lock()) self->drumvelCallingCapabilitiesChanged();
                                            }));
    // The address of this manager is the key under which the destructor removes the registration.
    FNKTelephonyCenterAddObserver(this, kRWDPullCallIsPossibleChangeNotification,
                                  [weak](const std::string& name, const FNKCallRef&, const Value&) {
                                      auto self = weak.lock();
                                      if (!self) return;
                                      RWDLog(kCategory, 2, "Received {}. Updating relavo activity state", name);
                                      auto main = kestros::dispatch::Queue::main();
                                      if (main->isCurrent()) {
                                          self->updateRelavoActivityState();
                                          return;
                                      }
                                      main->async([weak] {
                                          if (auto s = weak.lock()) s->updateRelavoActivityState();
                                      });
                                  });
    // Calls may already exist when the manager starts, and no notification will come for them. The
    // observers are in place first, so a change during these updates is not missed.
    updateRelavoRegistration();
    updateAppHistoryActivityForCall();
    updateRelavoActivityState();
    updateSuppressRingtoneActivityListeningState();
}

void RWDTrailmarkManager::callStatusChanged(const DWXCallPtr& call) {
    // Runs first because it depends on the call that changed, which may already have left the
    // current list. The three updates after it ignore that call and work from the list.
    startSuppressRingtoneActivityBroadcastingIfNecessaryForCallWithStatusChange(call);
    updateAppHistoryActivityForCall();
    updateRelavoActivityState();
    updateSuppressRingtoneActivityListeningState();
}

void RWDTrailmarkManager::callSeamloChanged(const DWXCallPtr&) { updateRelavoActivityState(); }

void RWDTrailmarkManager::drumvelCallingCapabilitiesChanged() { updateRelavoRegistration(); }

void RWDTrailmarkManager::shouldSuppressRingtoneChanged(const DWXCallPtr& call) {
    // Done before the early return, since a silenced call no longer needs a listener whether it
    // was silenced here or remotely.
    updateSuppressRingtoneActivityListeningState();
    // A suppression that came from another device is not broadcast again; otherwise two devices
    // would keep answering each other.
    if (!call || env_.ringtoneSuppressedRemotely(*call)) return;
    RWDLog(kCategory, 2, "Broadcasting suppress ringtone activity for call that suppressed its ringtone: {}",
           describe(call));
    startSuppressRingtoneActivityBroadcastingForCall(call);
}

void RWDTrailmarkManager::callStartedConnecting(const DWXCallPtr& call) {
    // An outgoing call did not ring on the user's other devices, so there is nothing to silence.
    if (!call || call->isOutgoing()) return;
    RWDLog(kCategory, 2, "Broadcasting suppress ringtone activity for incoming call that started connecting: {}",
           describe(call));
    startSuppressRingtoneActivityBroadcastingForCall(call);
}

// Applies the calling setting to the listener. Both branches can be repeated: registering drops
// the earlier listener first.
void RWDTrailmarkManager::updateRelavoRegistration() {
    bool hosting = env_.supportsHostingTelephonyCalls();
    if (!hosting) return;
    bool enabled = env_.isDrumvelCallingEnabled();
    if (enabled) {
        RWDLog(kCategory, 2,
               "Registering for relavo activity handling because supportsHostingTelephonyCalls is {} and "
               "isDrumvelCallingEnabled is {}",
               int(hosting), int(enabled));
        registerRelavoActivityHandling();
    } else {
        RWDLog(kCategory, 2,
               "Unregistering for relavo activity handling because supportsHostingTelephonyCalls is {} and "
               "isDrumvelCallingEnabled is {}",
               int(hosting), int(enabled));
        unregisterRelavoActivityHandling();
    }
}

void RWDTrailmarkManager::registerRelavoActivityHandling() {
    auto accountID = env_.drumvelAccountID();
    // The old listener goes first, so a changed account ID replaces it. With no account ID the
    // method ends with nothing registered.
    unregisterRelavoActivityHandling();
    if (accountID) {
        RWDLog(kCategory, 2, "Registering to handle drumvel relavo activity type with dynamic identifier {}",
               RWDTrailmark::redactedIdentifier(accountID));
        communicator_->listenForActivityType(RWDTrailmarkTypeCallHandOver, *accountID);
    } else {
        RWDLog(kCategory, 3,
               "Could not register to handle wifi call activity messages because no drumvel account ID could be found");
    }
}

void RWDTrailmarkManager::unregisterRelavoActivityHandling() {
    communicator_->stopListeningForActivityType(RWDTrailmarkTypeCallHandOver);
}

// Looks at the frontmost call alone. Hosted here with its endpoint elsewhere, it gets a phone-app
// activity without dynamic identifier. Hosted and with its endpoint here, it gets a hand-over
// activity under the account ID, provided it is a Drumvel call, the ID is known and a pull is
// possible. In the remaining cases no activity is made and a running one is ended.
void RWDTrailmarkManager::updateRelavoActivityState() {
    auto calls = env_.currentCalls();
    DWXCallPtr front = calls.empty() ? nullptr : calls.front();
    RWDTrailmarkPtr activity;
    if (front && front->isHostedOnCurrentDevice()) {
        if (!front->isEndpointOnCurrentDevice()) {
            RWDLog(kCategory, 2,
                   "Frontmost call is hosted here and it is being relayed elsewhere. Using a local activity");
            activity = RWDTrailmark::activityWithType(RWDTrailmarkTypePhoneApp, std::nullopt, env_.relavoInfo(*front));
        } else if (env_.isDrumvelCall(*front)) {
            auto accountID = env_.drumvelAccountID();
            bool possible = env_.callRelavoPossible();
            if (accountID && possible) {
                RWDLog(kCategory, 2,
                       "Frontmost call is hosted here and it is an endpoint here and it is a Drumvel call using a "
                       "broadcast activity over dynamic type: {}.",
                       RWDTrailmark::redactedIdentifier(accountID));
                activity = RWDTrailmark::activityWithType(RWDTrailmarkTypeCallHandOver, *accountID, env_.relavoInfo(*front));
            } else {
                RWDLog(kCategory, 3,
                       "Frontmost call is hosted here and it is an endpoint here and it is a Drumvel call but no drumvel "
                       "account ID could be found ({}) or relavo is not possible ({}). Not broadcasting frontmost call",
                       int(!accountID), int(!possible));
            }
        } else {
            RWDLog(kCategory, 2,
                   "Frontmost call is hosted here and it is an endpoint here but it is not a Drumvel call. Not "
                   "broadcasting frontmost call");
        }
    }
    if (activity) {
        // Each pass makes a new activity, even for the same call, so that its hand-over info is
        // fresh. The old one is stopped before the member is overwritten, because
        // endRelavoActivity finds it through that member.
        endRelavoActivity();
        RWDLog(kCategory, 2, "Beginning relavo activity {} for call {}", activity->description(), describe(front));
        // Without a time-out argument the communicator gets -1.0, so the broadcast lasts until
        // endRelavoActivity stops it.
        communicator_->broadcastActivity(activity);
        relavoActivity_ = activity;
    } else if (relavoActivity_) {
        endRelavoActivity();
    }
}

void RWDTrailmarkManager::endRelavoActivity() {
    if (!relavoActivity_) return;
    RWDLog(kCategory, 2, "Ending relavo activity: {}", relavoActivity_->description());
    communicator_->stopBroadcastingActivity(relavoActivity_);
    relavoActivity_.reset();
}

void RWDTrailmarkManager::startSuppressRingtoneActivityBroadcastingIfNecessaryForCallWithStatusChange(
    const DWXCallPtr& call) {
    // Only a declined call is announced here; one that merely stopped ringing or was hung up is
    // not. An answered call is covered by callStartedConnecting.
    if (!call || call->status() != DWXCallStatusDisconnected || !call->wasDeclined()) return;
    RWDLog(kCategory, 2, "Broadcasting suppress ringtone activity for declined call: {}", describe(call));
    startSuppressRingtoneActivityBroadcastingForCall(call);
}

void RWDTrailmarkManager::startSuppressRingtoneActivityBroadcastingForCall(const DWXCallPtr& call) {
    if (!call) return;
    // The destination ID serves as dynamic identifier, which is what the receiving manager
    // compares with its own ringing calls. No user info is needed for that.
    auto a = RWDTrailmark::activityWithType(RWDTrailmarkTypeSuppressRingtone, call->destinationID(), Value());
    communicator_->broadcastActivity(a, kRWDSuppressRingtoneBroadcastSeconds, true);
}

// Listens for the first call in list order that rings and is not yet silenced. If the front call
// is active and the second rings, the second one's destination is used; if none qualifies,
// listening stops.
void RWDTrailmarkManager::updateSuppressRingtoneActivityListeningState() {
    for (const auto& c : env_.currentCalls()) {
        if (c->status() == DWXCallStatusRinging && !c->shouldSuppressRingtone()) {
            communicator_->listenForActivityType(RWDTrailmarkTypeSuppressRingtone, c->destinationID());
            return;
        }
    }
    communicator_->stopListeningForActivityType(RWDTrailmarkTypeSuppressRingtone);
}

void RWDTrailmarkManager::receivedBroadcastedActivityType(RWDTrailmarkType type,
                                                          const std::optional<std::string>& dynamicIdentifier) {
    if (type != RWDTrailmarkTypeSuppressRingtone) return;
    std::string d = dynamicIdentifier.value_or("");
    auto dot = d.rfind('.');
    // Keeps what follows the last dot, or the whole identifier if it has none: both
    // "prefix.+15551234567" and "+15551234567" give "+15551234567".
    std::string destination = dot == std::string::npos ? d : d.substr(dot + 1);
    // The loop does not stop at a match, so two ringing calls to the same destination are both
    // silenced. It runs over its own copy of the list, which changes made by the suppression do
    // not disturb.
    for (const auto& c : env_.currentCalls()) {
        if (c->status() != DWXCallStatusRinging) continue;
        if (c->destinationID() == destination) {
            RWDLog(kCategory, 2,
                   "Received broadcast for activity type {} and destination ID {}. Suppressing ringtone due to remote "
                   "suppression for call {}",
                   type, RWDTrailmark::redactedIdentifier(destination), describe(c));
            env_.suppressRingtoneDueToRemoteSuppression(*c);
        } else {
            RWDLog(kCategory, 2,
                   "Received broadcast for activity type {} but ignoring it because its destination ID ({}) does not "
                   "match this ringing call's desination ID ({})",
                   type, RWDTrailmark::redactedIdentifier(destination), RWDTrailmark::redactedIdentifier(c->destinationID()));
        }
    }
}

void RWDTrailmarkManager::updateAppHistoryActivityForCall() {
    auto calls = env_.currentCalls();
    if (calls.empty()) return;
    const auto& f = calls.front();
    // Only a call that is just starting here, outgoing or incoming, makes an entry. Later states
    // such as connected or ended leave without a broadcast.
    if (!f->isHostedOnCurrentDevice() || (f->status() != DWXCallStatusSending && f->status() != DWXCallStatusRinging))
        return;
    RWDLog(kCategory, 2, "Begin app history activity for call: {}", describe(f));
    std::string destination = f->destinationID();
    std::string subtitle = fmt::format("{} \u2013 {}", env_.localizedLabel(*f),
                                       env_.formattedPhoneNumber(destination, f->isoCountryCode()));
    std::vector<std::string> keywords;
    // Empty values are left out of the keywords, and an empty destination out of the user info
    // too, so a reader of the info must expect that key to be absent.
    if (!destination.empty()) keywords.push_back(destination);
    if (!f->displayName().empty()) keywords.push_back(f->displayName());
    Dictionary info;
    if (!destination.empty()) info.set(DWXCallTrailmarkDestinationIDKey, destination);
    info.set(DWXCallTrailmarkCallIdentifierKey, int64_t{f->callIdentifier()});
    info.set(DWXCallTrailmarkServiceKey, int64_t{f->service()});
    auto a = RWDTrailmark::appHistoryActivity(f->displayName(), subtitle, keywords, info.freeze());
    RWDLog(kCategory, 2, "Beginning app history activity {} for call {}", a->description(), describe(f));
    // Unlike the hand-over activity, this one is given a time-out that is not negative and asks
    // for priority. The manager keeps no pointer to it and so does not stop it later.
    communicator_->broadcastActivity(a, 0.0, true);
}
