/*
 * Passes the application library's reports on to two lists of observers, one for applications and
 * one for placeholders. The library's callbacks copy their arguments and go through onMain with a
 * weak pointer, so they touch the placeholder table only on the main queue, and a callback that
 * runs after the observer is gone does nothing. Placeholder reports go straight on from there,
 * while arrivals and removals of applications take a second step through the workspace event
 * queue. The table decides how an arrival is reported, so it is filled as soon as the shared
 * instance is created.
 */
#include "HandrosSystemShell/Workspace/HDRSHLApplicationLibraryObserver.h"

#include <algorithm>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/Notify.h"
#include "kestros/scene/WorkspaceEventQueue.h"

namespace scene = kestros::scene;

namespace {

// The slot is allocated once and never freed. A singleton reset empties the pointer but keeps the
// slot, and the next sharedInstance() call then builds a new observer.
std::shared_ptr<HDRSHLApplicationLibraryObserver>& instance() {
    static auto* slot = [] {
        auto* created = new std::shared_ptr<HDRSHLApplicationLibraryObserver>;
        kestros::registerSingletonReset([created] { created->reset(); });
        return created;
    }();
    return *slot;
}

// The library may call from any queue; the work belongs to the main queue. It is queued, never
// waited for, so that a library call made while the main queue waits on the library cannot stall.
void onMain(const std::function<void()>& work, bool /*wait*/) {
    auto main = kestros::dispatch::Queue::main();
    // Work started on the main queue is finished when this returns. From another queue it may run
    // after the caller has returned, which is why the callers capture their lists by value.
    if (main->isCurrent()) return work();
    main->async(work);
}

}  // namespace

std::shared_ptr<HDRSHLApplicationLibraryObserver> HDRSHLApplicationLibraryObserver::sharedInstance() {
    auto& s = instance();
    if (!s) {
        // The setup has to follow make_shared and cannot move into the constructor:
        // weak_from_this() in watchInstallers_ gives a usable pointer only once a shared_ptr owns
        // the object.
        s = std::make_shared<HDRSHLApplicationLibraryObserver>();
        // Registered before the placeholders are read, so that none added in between is missed.
        s->appLibrary().addObserver(s);
        // Keyed by bundle identifier, so a placeholder that a callback has already stored is
        // overwritten, not entered twice.
        for (auto& p : s->appLibrary().allPlaceholders()) s->placeholders_[p.bundleIdentifier] = p;
        s->watchInstallers_();
    }
    return s;
}

HDRSHLApplicationLibraryObserver::~HDRSHLApplicationLibraryObserver() {
    for (int t : installerTokens_) kestros::notify::notify_cancel(t);
}

// The library reads the bundles again when a program that installs or removes applications says
// it has done so, so that its reports reach this observer in the running shell.
void HDRSHLApplicationLibraryObserver::watchInstallers_() {
    for (const char* name : {kHDRSHLCompanionApplicationsUpdatedNotification, kHDRSHLApplicationDeletionCompleteNotification}) {
        int token = -1;
        // A registration that fails leaves no token, so the destructor has nothing to cancel for
        // it, and the other name is still tried.
        if (kestros::notify::notify_register_dispatch(name, &token, kestros::dispatch::Queue::main(),
                                                      [weak = weak_from_this()](int) {
                                                          if (auto self = weak.lock()) self->appLibrary().rescan();
                                                      }) == kestros::notify::NOTIFY_STATUS_OK)
            installerTokens_.push_back(token);
    }
}

HDRSHLApplicationLibraryObserver::HDRSHLApplicationLibraryObserver() = default;

// Null and an observer already in the list are ignored, so a single removal undoes repeated adds.
// The list shares ownership and keeps an observer alive until it is removed. The change is made on
// the calling thread while notifications read the list on the main queue, so calls belong on the
// main queue.
void HDRSHLApplicationLibraryObserver::addApplicationLifecycleObserver(
    const std::shared_ptr<HDRSHLApplicationLifecycleObserver>& o) {
    if (o && std::find(applicationObservers_.begin(), applicationObservers_.end(), o) == applicationObservers_.end())
        applicationObservers_.push_back(o);
}

// Compares addresses only, so an observer can pass its own pointer. Null matches nothing, because
// null is never added.
void HDRSHLApplicationLibraryObserver::removeApplicationLifecycleObserver(const HDRSHLApplicationLifecycleObserver* o) {
    std::erase_if(applicationObservers_, [o](auto& x) { return x.get() == o; });
}

void HDRSHLApplicationLibraryObserver::addPlaceholderLifecycleObserver(
    const std::shared_ptr<HDRSHLApplicationPlaceholderLifecycleObserver>& o) {
    if (o && std::find(placeholderObservers_.begin(), placeholderObservers_.end(), o) == placeholderObservers_.end())
        placeholderObservers_.push_back(o);
}

void HDRSHLApplicationLibraryObserver::removePlaceholderLifecycleObserver(const HDRSHLApplicationPlaceholderLifecycleObserver* o) {
    std::erase_if(placeholderObservers_, [o](auto& x) { return x.get() == o; });
}

void HDRSHLApplicationLibraryObserver::notePlaceholderCancelled(const std::string& bundleIdentifier) {
    // The table belongs to the main queue; the lookup goes there like every library callback.
    onMain([weak = weak_from_this(), bundleIdentifier] {
        auto self = weak.lock();
        if (!self) return;
        auto it = self->placeholders_.find(bundleIdentifier);
        // The braces build a new vector with a copy of the entry, so the erase in cancelled_ does
        // not destroy the placeholder the observers are about to receive. An identifier not in the
        // table is ignored, so a second cancellation of the same placeholder tells nobody.
        if (it != self->placeholders_.end()) self->cancelled_({it->second});
    }, true);
}

void HDRSHLApplicationLibraryObserver::applicationPlaceholdersAdded(const std::vector<scene::ApplicationPlaceholder>& list) {
    onMain([weak = weak_from_this(), list] {
        auto self = weak.lock();
        if (!self) return;
        // The table is updated before the observers are told, so one that calls
        // notePlaceholderCancelled from its callback finds the entry.
        for (auto& p : list) self->placeholders_[p.bundleIdentifier] = p;
        if (list.empty()) return;
        // Loops over a copy, here and in the other notifications, so that an observer may add or
        // remove observers during its callback. One removed in mid-round is still called in that
        // round, and the copy keeps it alive until then.
        for (auto& o : std::vector(self->placeholderObservers_)) o->applicationPlaceholdersAdded(list);
    }, true);
}

void HDRSHLApplicationLibraryObserver::applicationPlaceholdersCancelled(const std::vector<scene::ApplicationPlaceholder>& list) {
    onMain([weak = weak_from_this(), list] {
        if (auto self = weak.lock()) self->cancelled_(list);
    }, true);
}

void HDRSHLApplicationLibraryObserver::cancelled_(const std::vector<scene::ApplicationPlaceholder>& list) {
    if (list.empty()) return;
    // Erasing an identifier that is not in the table does nothing, and the observers still receive
    // the whole list.
    for (auto& p : list) placeholders_.erase(p.bundleIdentifier);
    for (auto& o : std::vector(placeholderObservers_)) o->applicationPlaceholdersCancelled(list);
}

void HDRSHLApplicationLibraryObserver::arrived_(const std::vector<scene::ApplicationInfoPtr>& apps, bool modified) {
    onMain([weak = weak_from_this(), apps, modified] {
        auto self = weak.lock();
        if (!self) return;
        std::vector<scene::ApplicationPlaceholder> installed;
        std::vector<scene::ApplicationInfoPtr> plain;
        // Splits the arrivals by the table as it stands now, not when the event runs. If a, b and
        // c arrive and only b has a placeholder, installed holds b's placeholder and plain holds a
        // and c; the application observers never hear of b.
        for (auto& a : apps) {
            auto it = self->placeholders_.find(a->bundleIdentifier);
            if (it != self->placeholders_.end()) installed.push_back(it->second);
            else plain.push_back(a);
        }
        // The event may run later, so it locks the weak pointer again and carries its own copies
        // of both lists. The observer lists are read only when it runs, so an observer added in
        // the meantime is told too.
        scene::WorkspaceEventQueue::sharedInstance().executeOrAppendEvent(scene::WorkspaceEvent::eventWithName(
            modified ? "Applications Updated" : "Applications Added", [weak, installed, plain, modified] {
                auto self = weak.lock();
                if (!self) return;
                if (!installed.empty())
                    for (auto& o : std::vector(self->placeholderObservers_)) o->applicationPlaceholdersInstalled(installed);
                if (!plain.empty())
                    for (auto& o : std::vector(self->applicationObservers_)) {
                        if (modified) o->applicationsModified(plain);
                        else o->applicationsAdded(plain);
                    }
            }));
    }, true);
}

void HDRSHLApplicationLibraryObserver::applicationsAdded(const std::vector<scene::ApplicationInfoPtr>& apps) { arrived_(apps, false); }

void HDRSHLApplicationLibraryObserver::applicationsModified(const std::vector<scene::ApplicationInfoPtr>& apps) {
    arrived_(apps, true);
}

void HDRSHLApplicationLibraryObserver::applicationsRemoved(const std::vector<scene::ApplicationInfoPtr>& apps) {
    onMain([weak = weak_from_this(), apps] {
        // Saves queuing an event for an observer that is already gone; the event checks again when
        // it runs. An empty list still queues an event, which then tells nobody.
        if (weak.expired()) return;
        scene::WorkspaceEventQueue::sharedInstance().executeOrAppendEvent(
            scene::WorkspaceEvent::eventWithName("Applications Removed", [weak, apps] {
                auto self = weak.lock();
                if (!self || apps.empty()) return;
                for (auto& o : std::vector(self->applicationObservers_)) o->applicationsRemoved(apps);
            }));
    }, true);
}

void HDRSHLApplicationLibraryObserver::applicationPlaceholdersNetworkUsageChanged(bool inUse) {
    onMain([weak = weak_from_this(), inUse] {
        auto self = weak.lock();
        if (!self) return;
        for (auto& o : std::vector(self->placeholderObservers_)) o->applicationPlaceholdersNetworkUsageChanged(inUse);
    }, false);
}
