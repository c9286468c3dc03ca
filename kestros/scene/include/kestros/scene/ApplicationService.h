#pragma once

// The UI application service: the requests an application makes of the system application about
// itself (its badge, its stored snapshots, its suspension). Each request is handed to the
// service's delegate on the main queue; without a delegate a request is dropped and a badge
// query answers none. Kept in process: callable from any thread.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

namespace kestros::scene {

class ApplicationServiceDelegate {
public:
    virtual ~ApplicationServiceDelegate() = default;
    // value: a number, a string or null (no badge).
    virtual void applicationServiceSetBadgeValue(const plist::Value& value, const std::string& bundleIdentifier) = 0;
    virtual plist::Value applicationServiceBadgeValue(const std::string& bundleIdentifier) = 0;
    virtual void applicationServiceDeleteAllSnapshots(const std::string& bundleIdentifier) = 0;
    virtual void applicationServiceSuspendApplication(const std::string& bundleIdentifier) = 0;
};

class ApplicationService {
public:
    static ApplicationService& sharedInstance() {
        static ApplicationService* s = [] {
            auto* created = new ApplicationService;
            registerSingletonReset([created] {
                std::lock_guard l(created->m_);
                created->delegate_.reset();
            });
            return created;
        }();
        return *s;
    }

    void setDelegate(std::weak_ptr<ApplicationServiceDelegate> delegate) {
        std::lock_guard l(m_);
        delegate_ = std::move(delegate);
    }
    std::shared_ptr<ApplicationServiceDelegate> delegate() const {
        std::lock_guard l(m_);
        return delegate_.lock();
    }

    void setBadgeValue(plist::Value value, std::string bundleIdentifier) {
        onMain_([value = std::move(value), id = std::move(bundleIdentifier)](ApplicationServiceDelegate* d) {
            if (d) d->applicationServiceSetBadgeValue(value, id);
        });
    }
    // No completion: nothing is asked.
    void getBadgeValue(std::string bundleIdentifier, std::function<void(const plist::Value&)> completion) {
        if (!completion) return;
        onMain_([id = std::move(bundleIdentifier), completion = std::move(completion)](ApplicationServiceDelegate* d) {
            completion(d ? d->applicationServiceBadgeValue(id) : plist::Value());
        });
    }
    void deleteAllSnapshots(std::string bundleIdentifier) {
        onMain_([id = std::move(bundleIdentifier)](ApplicationServiceDelegate* d) {
            if (d) d->applicationServiceDeleteAllSnapshots(id);
        });
    }
    void suspendApplication(std::string bundleIdentifier) {
        onMain_([id = std::move(bundleIdentifier)](ApplicationServiceDelegate* d) {
            if (d) d->applicationServiceSuspendApplication(id);
        });
    }

private:
    void onMain_(std::function<void(ApplicationServiceDelegate*)> work) {
        dispatch::Queue::main()->async([this, work = std::move(work)] {
            auto d = delegate();
            work(d.get());
        });
    }

    mutable std::mutex m_;
    std::weak_ptr<ApplicationServiceDelegate> delegate_;
};

}  // namespace kestros::scene
