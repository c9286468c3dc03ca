#include "velorad/Daemon/VLDContextManager.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "kestros/af/AFDevice.h"
#include "kestros/af/AFLog.h"
#include "kestros/base/Assert.h"
#include "kestros/contacts/ContactStore.h"
#include "velorad/Domains/VCOMPQueueStateVLDAdditions.h"
#include "velorad/Domains/VLDMessageLookups.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::dispatch::Queue;
using kestros::dispatch::QueuePtr;
using kestros::plist::Value;
using namespace kestros::vco;
namespace messages = kestros::messages;

namespace {

bool equalsIgnoringCase(const std::optional<std::string>& a, const char* b) {
    return a && strcasecmp(a->c_str(), b) == 0;
}

// An array of the objects' dictionary forms.
Value dictionaryArray(const std::vector<AceObjectPtr>& objects) {
    std::vector<Value> out;
    out.reserve(objects.size());
    for (const auto& o : objects)
        if (o) out.push_back(o->dictionary());
    return Value::array(std::move(out));
}

}  // namespace

std::string VLDPercentEncodeURLPath(const std::string& text) {
    static constexpr const char* kAllowed = "!$&'()*+,-./:;=@_~";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || std::strchr(kAllowed, c)) {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

// ---- join ------------------------------------------------------------------------------------------------

struct VLDContextJoin::State {
    std::mutex m;
    long pending = 0;
    std::vector<std::pair<QueuePtr, std::function<void()>>> waiting;
};

VLDContextJoin::VLDContextJoin() : s_(std::make_shared<State>()) {}

void VLDContextJoin::enter() {
    std::lock_guard l(s_->m);
    ++s_->pending;
}

void VLDContextJoin::leave() {
    std::vector<std::pair<QueuePtr, std::function<void()>>> ready;
    {
        std::lock_guard l(s_->m);
        assert(s_->pending > 0);
        if (--s_->pending > 0) return;
        ready.swap(s_->waiting);
    }
    for (auto& [queue, block] : ready) queue->async(std::move(block));
}

void VLDContextJoin::notify(const QueuePtr& queue, std::function<void()> block) {
    {
        std::lock_guard l(s_->m);
        if (s_->pending > 0) {
            s_->waiting.emplace_back(queue, std::move(block));
            return;
        }
    }
    queue->async(std::move(block));
}

// ---- domain objects ---------------------------------------------------------------------------------------

std::shared_ptr<VCOSmsSms> VLDCreateSmsObjectForMessage(const messages::Message& message,
                                                        const std::shared_ptr<kestros::contacts::ContactStore>& store) {
    auto sms = VCOSmsSms::create();
    if (message.date) sms->setDateSent(Value::date(*message.date));
    if (!message.chatGuids.empty()) sms->setChatIdentifier(message.chatGuids.front());
    if (message.recipients.size() >= 2) {
        std::vector<std::shared_ptr<VCOPersonAttribute>> recipients;
        for (const auto& handle : message.recipients)
            if (auto attribute = VLDCreatePersonAttributeForHandle(handle, store)) recipients.push_back(attribute);
        sms->setMsgRecipients(recipients);
    }
    if (message.sender) sms->setMsgSender(VLDCreatePersonAttributeForHandle(*message.sender, store));
    sms->setOutgoing(false);
    sms->setIdentifier(std::string(kVLDSmsIdentifierPrefix) + std::to_string(message.messageID));
    sms->setIsAudioMessage(message.isAudioMessage);
    if (!message.displayName.empty()) {
        sms->setHasGroupName(true);
        sms->setGroupName(message.displayName);
    }
    if (message.lastReadDate) sms->setDateLastMessageReadInThread(Value::date(*message.lastReadDate));
    return sms;
}

std::shared_ptr<VCONotificationObject> VLDNotificationObjectForBulletin(const kestros::af::AFBulletin& bulletin) {
    std::optional<std::string> identifier;
    if (bulletin.sectionID == kVLDRemindersSectionIdentifier) identifier = bulletin.recordID;
    if (!identifier && bulletin.bulletinID)
        identifier = "x-quillon-velora-notification://" + VLDPercentEncodeURLPath(*bulletin.bulletinID);
    if (!bulletin.bulletinID || !bulletin.sectionID || !bulletin.displayName || !bulletin.date) {
        AFLog(3, AFLogContext::Daemon,
              "Invalid notification, not sent to server. applicationID {}, displayName {}, bulletinID {}, date {}",
              bulletin.sectionID.value_or("(null)"), bulletin.displayName.value_or("(null)"),
              bulletin.bulletinID.value_or("(null)"), bulletin.date ? bulletin.date->description() : "(null)");
        return nullptr;
    }
    // Unread messages reach the context as message objects already.
    if (equalsIgnoringCase(bulletin.sectionID, kVLDMessagesAppBundleIdentifier)) return nullptr;
    auto notification = VCONotificationObject::create();
    notification->setApplicationId(bulletin.sectionID);
    notification->setIdentifier(identifier);
    notification->setType(bulletin.displayName);
    notification->setDate(bulletin.date);
    notification->setDateIsAllDay(bulletin.isAllDay ? 1 : 0);
    notification->setEndDate(bulletin.endDate);
    notification->setRecencyDate(bulletin.recencyDate);
    notification->setTimeZoneId(bulletin.timeZone);
    AFLog(6, AFLogContext::Daemon, "Sending notification {}", notification->description());
    return notification;
}

// ---- the manager ------------------------------------------------------------------------------------------

std::shared_ptr<VLDContextManager> VLDContextManager::init() {
    kestros::assertionFailed("Please use the designated initializer.");
}

std::shared_ptr<VLDContextManager> VLDContextManager::initWithDelegate(std::weak_ptr<VLDContextManagerDelegate> delegate,
                                                                       std::shared_ptr<VLDContextPlatform> platform) {
    return std::shared_ptr<VLDContextManager>(new VLDContextManager(std::move(delegate), std::move(platform)));
}

VLDContextManager::VLDContextManager(std::weak_ptr<VLDContextManagerDelegate> delegate,
                                     std::shared_ptr<VLDContextPlatform> platform)
    : delegate_(std::move(delegate)),
      alertContextIsDirty_(true),
      bgContextQueue_(Queue::createSerial("BackgroundContextQueue")),
      platform_(platform ? std::move(platform) : VLDContextPlatform::defaultPlatform()) {}

VLDContextManager::~VLDContextManager() { _unregisterForBGUpdates(); }

void VLDContextManager::setDelegate(std::weak_ptr<VLDContextManagerDelegate> delegate) {
    std::lock_guard l(lock_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<VLDContextManagerDelegate> VLDContextManager::delegate() const {
    std::lock_guard l(lock_);
    return delegate_.lock();
}

void VLDContextManager::setServiceCommandSender(ServiceCommandSender sender) {
    std::lock_guard l(lock_);
    serviceCommandSender_ = std::move(sender);
}

void VLDContextManager::setAlertContextDirty() {
    std::lock_guard l(lock_);
    alertContextIsDirty_ = true;
}

bool VLDContextManager::alertContextIsDirty() const {
    std::lock_guard l(lock_);
    return alertContextIsDirty_;
}

void VLDContextManager::clearAlertContextDirtyState() {
    std::lock_guard l(lock_);
    alertContextIsDirty_ = false;
}

const QueuePtr& VLDContextManager::alertContextQueue() {
    static const auto* queue = new QueuePtr(Queue::createSerial("VLDAlertContextQueue"));
    return *queue;
}

bool VLDContextManager::registeredForContextUpdates() const { return registeredForContextUpdates_; }

// ---- application context ----------------------------------------------------------------------------------

void VLDContextManager::getAppContextForLockedDevice(bool locked, std::vector<kestros::af::AFApplicationInfo> applicationInfos,
                                                     ApplicationContextCompletion completion) {
    if (locked) applicationInfos.clear();
    auto self = shared_from_this();
    Queue::global(kestros::dispatch::Priority::UserInteractive)->async([self, infos = std::move(applicationInfos),
                                                                       completion = std::move(completion)] {
        // Each application's list is shared between the ordered list and the map, so that the
        // activity found later still lands in it.
        using List = std::shared_ptr<std::vector<Value>>;
        auto ordered = std::make_shared<std::vector<List>>();
        auto byIdentifier = std::make_shared<std::map<std::string, List>>();
        for (const auto& info : infos) {
            if (info.pid < 1 || info.identifier.empty()) continue;
            auto list = std::make_shared<std::vector<Value>>();
            auto appInfo = VCOAppInfo::create();
            appInfo->setAppId(info.identifier);
            list->push_back(appInfo->dictionary());
            const auto serverName = kestros::af::AFContextManagerServerNameForBundleIdentifier(info.identifier);
            if (auto reply = self->platform_->collateContexts(serverName, info.pid, kVLDApplicationContextReplyTimeout))
                for (auto& element : VLDCollatedContextElements(*reply)) list->push_back(std::move(element));
            ordered->push_back(list);
            (*byIdentifier)[info.identifier] = list;
        }
        auto finish = [ordered, completion] {
            auto command = VCOSetApplicationContext::create();
            std::vector<Value> lists;
            for (const auto& list : *ordered) lists.push_back(Value::array(*list));
            if (!lists.empty()) command->setOrderedContext(Value::array(std::move(lists)));
            if (completion) completion(command);
        };
        if (self->platform_->deviceHasNoUserActivities()) {
            finish();
            return;
        }
        self->_getCurrentTrailmark([byIdentifier, finish](std::shared_ptr<VCOTrailmark> activity,
                                                          std::optional<std::string> bundleIdentifier) {
            if (activity) {
                AFLog(6, AFLogContext::Daemon, "Got activity for app context {} {}", activity->description(),
                      bundleIdentifier.value_or("(null)"));
                if (bundleIdentifier)
                    if (auto it = byIdentifier->find(*bundleIdentifier); it != byIdentifier->end())
                        it->second->push_back(activity->dictionary());
            }
            finish();
        });
    });
}

void VLDContextManager::_getCurrentTrailmark(TrailmarkCompletion completion) {
    struct Found {
        std::shared_ptr<VCOTrailmark> activity;
        std::optional<std::string> bundleIdentifier;
    };
    auto found = std::make_shared<Found>();
    VLDContextJoin group;
    group.enter();
    auto platform = platform_;
    const bool started = platform->fetchCurrentUserActivityUUID(
        [group, found, platform](std::optional<std::string> uuid, std::optional<std::string> bundleIdentifier,
                                 std::optional<kestros::Error> error) mutable {
            if (error) AFLog(3, AFLogContext::Daemon, "Error getting current user activity uuid {}", error->description());
            if (!uuid) {
                group.leave();
                return;
            }
            platform->fetchUserActivityWithUUID(
                *uuid, [group, found, uuid = *uuid, bundleIdentifier](std::optional<VLDContextPlatform::UserActivity> activity,
                                                                     std::optional<kestros::Error> error) mutable {
                    if (error)
                        AFLog(3, AFLogContext::Daemon, "Error getting current user activity from uuid {}", error->description());
                    if (activity) {
                        auto trailmark = VCOTrailmark::create();
                        trailmark->setInternalGUID(uuid);
                        trailmark->setIsEligibleForReminders(activity->eligibleForReminders);
                        found->activity = std::move(trailmark);
                        found->bundleIdentifier = bundleIdentifier;
                    }
                    group.leave();
                });
        });
    if (!started) group.leave();
    group.notify(Queue::global(kestros::dispatch::Priority::UserInteractive), [found, completion = std::move(completion)] {
        if (completion) completion(found->activity, found->bundleIdentifier);
    });
}

// ---- alert context ----------------------------------------------------------------------------------------

void VLDContextManager::getAlertContextWithBulletinFetcher(BulletinFetcher fetcher, AlertContextCompletion completion) {
    const auto& queue = alertContextQueue();
    auto objects = std::make_shared<std::vector<AceObjectPtr>>();
    VLDContextJoin group;
    group.enter();
    VLDFetchUnreadMessages([group, objects, queue](bool success, std::optional<std::vector<messages::Message>> found) mutable {
        queue->async([group, objects, success, found = std::move(found)]() mutable {
            if (success) {
                AFLog(6, AFLogContext::Daemon, "Found {} unread messages", found ? found->size() : 0);
                auto store = kestros::contacts::ContactStore::open();
                for (const auto& message : found.value_or(std::vector<messages::Message>{})) {
                    if (auto sms = VLDCreateSmsObjectForMessage(message, store))
                        objects->push_back(sms);
                    else
                        AFLog(6, AFLogContext::Daemon, "Couldn't get a domain object representation for message {}",
                              message.messageID);
                }
            } else {
                AFLog(6, AFLogContext::Daemon, "Failure querying for unread messages");
            }
            group.leave();
        });
    });
    if (fetcher) {
        group.enter();
        fetcher([group, objects, queue](std::optional<std::vector<kestros::af::AFBulletin>> bulletins) mutable {
            queue->async([group, objects, bulletins = std::move(bulletins)]() mutable {
                for (const auto& bulletin : bulletins.value_or(std::vector<kestros::af::AFBulletin>{}))
                    if (auto notification = VLDNotificationObjectForBulletin(bulletin)) objects->push_back(notification);
                group.leave();
            });
        });
    }
    group.notify(queue, [objects, completion = std::move(completion)] {
        auto command = VCOSetAlertContext::create();
        command->setContext(*objects);
        if (completion) completion(command);
    });
}

// ---- messages ---------------------------------------------------------------------------------------------

void VLDContextManager::markBulletinAsAcknolwedgedForDomainObject(const AceObjectPtr& object) {
    auto sms = VCOCast<VCOSmsSms>(object);
    if (!sms) return;
    VLDFetchMessagesForURL(sms->identifier(), [](bool success, std::optional<std::vector<messages::Message>> found) {
        if (!success) {
            AFLog(3, AFLogContext::Daemon, "Failure querying for unread messages while acknowledging message.");
            return;
        }
        if (!found || found->empty()) return;
        const auto& message = found->front();
        AFLog(6, AFLogContext::Daemon, "Marking message as read {}", message.messageID);
        VLDMarkMessageAsRead(message);
        if (message.isAudioMessage) {
            AFLog(6, AFLogContext::Daemon, "Marking audio message as played {}", message.messageID);
            VLDMarkMessageAsPlayed(message);
        }
    });
}

std::optional<std::string> VLDConversationURLFromMessageContext(const Value& context) {
    auto conversation = context.getString(kDezuzuzuzAirectActionEventMessagesConversationKey);
    if (!conversation) return std::nullopt;
    // A URL: a scheme (a letter, then letters, digits, "+", "-" or "."), a colon, no blanks.
    const auto& s = *conversation;
    const auto colon = s.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(s[0]))) return std::nullopt;
    for (size_t i = 0; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    if (s.find_first_of(" \t\r\n") != std::string::npos) return std::nullopt;
    return conversation;
}

std::shared_ptr<VCOSmsSms> VLDDraftFromMessageContext(const Value& context) {
    auto fullName = context.getString(kDezuzuzuzAirectActionEventMessagesFullNameKey);
    auto phoneAddress = context.getString(kDezuzuzuzAirectActionEventMessagesPhoneAddressKey);
    if (!fullName && !phoneAddress) return nullptr;
    auto sms = VCOSmsSms::create();
    sms->setOutgoing(true);
    auto recipient = VCOPersonAttribute::create();
    recipient->setDisplayText(fullName);
    recipient->setData(phoneAddress);
    recipient->setObject(VLDCreateAcePersonForHandle(fullName, phoneAddress));
    sms->setMsgRecipients(std::vector{recipient});
    return sms;
}

std::vector<Value> VLDCollatedContextElements(const Value& reply) {
    std::vector<Value> out;
    if (const auto* contexts = reply.get(kestros::af::_AFContextManagerCollateContextsReplyKeyContexts))
        for (const auto& inner : contexts->elements())
            for (const auto& element : inner.elements()) out.push_back(element);
    return out;
}

void VLDContextManager::getDomainObjectFromMessageContext(const Value& context, DomainObjectsCompletion completion) {
    AFLog(6, AFLogContext::Daemon, "{} {}", __func__, context.description());
    if (auto conversation = VLDConversationURLFromMessageContext(context)) {
        VLDFetchMessagesForURL(*conversation, [completion](bool success, std::optional<std::vector<messages::Message>> found) {
            std::vector<AceObjectPtr> objects;
            if (success) {
                auto store = kestros::contacts::ContactStore::open();
                for (const auto& message : found.value_or(std::vector<messages::Message>{})) {
                    if (auto sms = VLDCreateSmsObjectForMessage(message, store))
                        objects.push_back(sms);
                    else
                        AFLog(6, AFLogContext::Daemon, "Couldn't get a domain object representation for message {}",
                              message.messageID);
                }
            } else {
                AFLog(6, AFLogContext::Daemon, "Failure querying for message by URL.");
            }
            if (!completion) return;
            if (objects.empty())
                completion(std::nullopt);
            else
                completion(dictionaryArray(objects));
        });
        return;
    }
    auto draft = VLDDraftFromMessageContext(context);
    if (!completion) return;
    if (draft)
        completion(dictionaryArray({draft}));
    else
        completion(std::nullopt);
}

// ---- background context -------------------------------------------------------------------------------------

bool VLDContextManager::hasBackgroundContext() const { return hasBackgroundContext_; }

void VLDContextManager::getBackgroundContext(BackgroundContextCompletion completion) {
    auto self = shared_from_this();
    bgContextQueue_->async([self, completion = std::move(completion)]() mutable {
        self->_getBackgroundContext(std::move(completion));
    });
}

void VLDContextManager::_getBackgroundContext(BackgroundContextCompletion completion) {
    bgContextQueue_->assertCurrent();
    VLDContextJoin group;
    if (!bgContext_) {
        bgContext_.emplace();
        hasBackgroundContext_ = true;
        group.enter();
        _updateNavStatusWithCompletion([group](bool) mutable { group.leave(); });
        group.enter();
        _updateNowPlayingInfoWithCompletion([group](bool) mutable { group.leave(); });
    }
    _registerForBGUpdates();
    auto self = shared_from_this();
    group.notify(bgContextQueue_, [self, completion = std::move(completion)] {
        if (completion) completion(self->bgContext_->backgroundContextWithCachedObjects());
    });
}

void VLDContextManager::_updateNavStatusWithCompletion(std::function<void(bool changed)> completion) {
    auto self = shared_from_this();
    bgContextQueue_->async([self, completion = std::move(completion)] {
        if (!self->bgContext_) self->bgContext_.emplace();
        const bool active = self->platform_->mapsNavigationStatusIsActive();
        auto status = VCONavStatus::create();
        status->setStatusValue(std::string(active ? VCONavStatusStatusValueActiveValue : VCONavStatusStatusValueNotActiveValue));
        const auto& cached = self->bgContext_->navStatus();
        if (cached && cached->statusValue() == status->statusValue()) {
            if (completion) completion(false);
            return;
        }
        self->bgContext_->setNavStatus(status);
        if (!active) {
            self->bgContext_->setLocalSearchGetNavigationStatusCompleted(nullptr);
            if (completion) completion(true);
            return;
        }
        ServiceCommandSender sender;
        {
            std::lock_guard l(self->lock_);
            sender = self->serviceCommandSender_;
        }
        auto handle = [self, completion](AceObjectPtr reply) {
            self->bgContextQueue_->async([self, completion, reply = std::move(reply)] {
                if (self->bgContext_)
                    self->bgContext_->setLocalSearchGetNavigationStatusCompleted(
                        VCOCast<VCOLocalSearchGetNavigationStatusCompleted>(reply));
                if (completion) completion(true);
            });
        };
        if (sender)
            sender(VCOLocalSearchGetNavigationStatus::create(), handle);
        else
            handle(nullptr);
    });
}

void VLDContextManager::_updateNowPlayingInfoWithCompletion(std::function<void(bool changed)> completion) {
    auto self = shared_from_this();
    const auto& queue = bgContextQueue_;
    auto state = VCOMPQueueState::create();
    VLDContextJoin group;
    const void* groupId = &group;
    group.enter();
    // The three answers are asked for together; each lands on the same serial queue.
    platform_->getNowPlayingInfo(queue, [state, group, groupId](Value info) mutable {
        AFLog(7, AFLogContext::Daemon, "group={} got NowPlaying info {}", groupId, info.description());
        VLDQueueStateSetNowPlayingInfo(*state, info);
        group.leave();
    });
    group.enter();
    platform_->getNowPlayingApplicationPlaybackState(queue, [state, group, groupId](int64_t playbackState) mutable {
        AFLog(7, AFLogContext::Daemon, "group={} MRVedivEzizizGetNowPlayingApplicationPlaybackState gave us state {}",
              groupId, playbackState);
        VLDQueueStateSetAppPlaybackState(*state, playbackState);
        group.leave();
    });
    group.enter();
    platform_->getNowPlayingApplicationDisplayID(queue, [state, group, groupId](std::optional<std::string> identifier) mutable {
        AFLog(7, AFLogContext::Daemon, "group={} Got ApplicationDisplayID", groupId);
        state->setApplicationIdentifier(identifier);
        group.leave();
    });
    group.notify(queue, [self, state, groupId, completion = std::move(completion)] {
        // Only the music app tells a pause from an interruption.
        if (state->state() == 2u && state->applicationIdentifier() == kVLDMusicAppBundleIdentifier) {
            const bool interrupted = self->platform_->nowPlayingAppIsInterrupted();
            if (interrupted) state->setState(4u);
            AFLog(7, AFLogContext::Daemon, "group={} Disambiguating Paused vs Interrupted gave us {}", groupId,
                  interrupted ? "YES" : "NO");
        }
        VLDQueueStateValidateAndFinalize(*state);
        if (!self->bgContext_) self->bgContext_.emplace();
        const auto& cached = self->bgContext_->queueState();
        const bool changed = !cached || !(cached->dictionary() == state->dictionary());
        AFLog(7, AFLogContext::Daemon, "{} group={} didChange={} queueState={}", "_updateNowPlayingInfoWithCompletion",
              groupId, changed ? 1 : 0, state->description());
        if (changed) self->bgContext_->setQueueState(state);
        if (completion) completion(changed);
    });
}

void VLDContextManager::_registerForBGUpdates() {
    if (registeredForContextUpdates_.exchange(true)) return;
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    std::weak_ptr<VLDContextManager> weak = weak_from_this();
    observations_.push_back(center.addObserver(kestros::af::RIVevodazuvudNavStatusDidChangeNotification, nullptr,
                                               [weak](const kestros::notify::Notification&) {
                                                   if (auto self = weak.lock()) self->_navStatusDidChange();
                                               }));
    platform_->registerForNowPlayingNotifications(bgContextQueue_);
    for (const char* name : {kMRVedivEzizizNowPlayingApplicationIsPlayingDidChangeNotification,
                             kMRVedivEzizizNowPlayingInfoDidChangeNotification})
        observations_.push_back(center.addObserver(name, nullptr, bgContextQueue_, [weak](const kestros::notify::Notification& n) {
            if (auto self = weak.lock()) self->_updateBackgroundContextIfNowPlayingInfoChanged(n.name);
        }));
}

void VLDContextManager::_unregisterForBGUpdates() {
    if (!registeredForContextUpdates_.exchange(false)) return;
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    for (const auto& token : observations_) center.removeObserver(token);
    observations_.clear();
    platform_->unregisterForNowPlayingNotifications();
}

void VLDContextManager::_navStatusDidChange() {
    std::weak_ptr<VLDContextManager> weak = weak_from_this();
    _updateNavStatusWithCompletion([weak](bool changed) {
        auto self = weak.lock();
        if (!self || !changed || !self->bgContext_) return;
        if (auto delegate = self->delegate())
            delegate->contextManagerDidReceiveNewBackgroundContext(
                *self, self->bgContext_->backgroundContextWithNavStatusAndLocalSearchGetNavigationStatusCompleted());
    });
}

void VLDContextManager::_updateBackgroundContextIfNowPlayingInfoChanged(const std::string& notificationName) {
    AFLog(7, AFLogContext::Daemon, "{} {}", __func__, notificationName);
    std::weak_ptr<VLDContextManager> weak = weak_from_this();
    _updateNowPlayingInfoWithCompletion([weak](bool changed) {
        auto self = weak.lock();
        if (!self || !changed || !self->bgContext_) return;
        if (auto delegate = self->delegate())
            delegate->contextManagerDidReceiveNewBackgroundContext(*self, self->bgContext_->backgroundContextWithQueueState());
    });
}
