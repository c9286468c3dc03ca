/*
 * Opens a session with a helper service by trading a fresh client port for a session port, and
 * gives both back when the session dies or the handle is destroyed. TVNHelperInit stores the
 * owner's callback, then tries connect, and returns the handle even if it stays unconnected.
 * connect makes teardown the session port's invalidation handler, and the destructor uses teardown
 * too, without the callback. mutex_ guards the ports, the callback and the timeout, and is let go
 * before the owner's callback runs.
 */
#include "Telvane/Helper/Shared/Client/TVNHelper.h"

#include <cstdio>
#include <thread>

#include "Telvane/Helper/Shared/Client/TVNHelperRpc.h"
#include "kestros/base/Assert.h"
#include "kestros/log/Log.h"

using namespace kestros::mach;

namespace {

constexpr int kConnectAttempts = 2;
constexpr std::chrono::microseconds kRetryPause{100};

// Gives back one reference and clears the variable, so a second call on the same variable does
// nothing.
void releaseName(mach_port_t& name) {
    if (MACH_PORT_VALID(name)) mach_port_deallocate(mach_task_self(), name);
    name = MACH_PORT_NULL;
}

// The client port holds a receive right and a send right under one name, so two releases are
// needed. Dropping the receive right turns the send right into a dead name, which the deallocate
// then frees.
void releaseReceive(mach_port_t& name) {
    if (MACH_PORT_VALID(name)) {
        mach_port_mod_refs(mach_task_self(), name, MACH_PORT_RIGHT_RECEIVE, -1);
        mach_port_deallocate(mach_task_self(), name);
    }
    name = MACH_PORT_NULL;
}

}  // namespace

TVNHelper::~TVNHelper() { teardown(false); }

std::string TVNHelper::description() const {
    mach_port_t port = 0;
    {
        std::lock_guard lock(mutex_);
        if (session_) port = session_->port();
    }
    char text[96];
    std::snprintf(text, sizeof text, "<TVNHelper %p,%u [%p]>{}", static_cast<const void*>(this), port,
                  static_cast<const void*>(nullptr));
    return text;
}

std::chrono::milliseconds TVNHelper::callTimeout() const {
    std::lock_guard lock(mutex_);
    return timeout_;
}

void TVNHelper::setCallTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(mutex_);
    timeout_ = timeout;
}

bool TVNHelper::connect(const char* serviceName) {
    mach_port_t service = MACH_PORT_NULL;
    if (bootstrap_look_up(bootstrap_port, serviceName, &service) != KERN_SUCCESS) {
        kestros::log::syslog(kestros::log::kErr,
                             "Unable to locate service: %s. Are the Telvane helper processes present on the system?",
                             serviceName);
        return false;
    }
    mach_port_t client = MACH_PORT_NULL;
    if (mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &client) != KERN_SUCCESS) {
        releaseName(service);
        return false;
    }
    if (mach_port_insert_right(mach_task_self(), client, client, MACH_MSG_TYPE_MAKE_SEND) != KERN_SUCCESS) {
        // The send right was not added, so only the receive right is given back here, unlike in
        // releaseReceive.
        mach_port_mod_refs(mach_task_self(), client, MACH_PORT_RIGHT_RECEIVE, -1);
        releaseName(service);
        return false;
    }
    mach_port_t session = MACH_PORT_NULL;
    // callTimeout() takes mutex_ itself, so connect must not hold it here. A check-in that
    // succeeds without a valid session port also counts as a failure.
    if (TVNHelperRpcCheckIn(service, client, &session, callTimeout()) != KERN_SUCCESS ||
        !MACH_PORT_VALID(session)) {
        releaseName(session);
        releaseReceive(client);
        releaseName(service);
        return false;
    }
    // A queue of the handle's own watches the session port: its death is served there.
    auto object = MachPort::create(session, nullptr, this,
                                   kestros::dispatch::Queue::createSerial("com.quillon.telvane.helper.session"));
    if (!object) {
        releaseName(session);
        releaseReceive(client);
        releaseName(service);
        return false;
    }
    // The service port was needed only for the check-in; later calls go to the session port.
    releaseName(service);
    {
        std::lock_guard lock(mutex_);
        session_ = object;
        clientPort_ = client;
    }
    // A strong reference would form a cycle from handle to session to callback and back, and the
    // destructor would never run. weak_from_this() works here because TVNHelperInit already holds
    // the handle in a shared_ptr.
    std::weak_ptr<TVNHelper> weak = weak_from_this();
    object->setInvalidationCallback([weak](MachPort&, void*) {
        if (auto self = weak.lock()) self->teardown(true);
    });
    return true;
}

void TVNHelper::teardown(bool withCallback) {
    TVNHelperInvalidationCallback callback = nullptr;
    void* context = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (session_) {
            // Cleared first, so that the invalidate() below does not lead back into teardown while
            // mutex_ is held.
            session_->setInvalidationCallback(nullptr);
            // The name is read before the session object is invalidated and dropped, as it is
            // still needed to release the right.
            mach_port_t name = session_->port();
            session_->invalidate();
            session_.reset();
            releaseName(name);
        }
        releaseReceive(clientPort_);
        if (withCallback && callback_) {
            // The callback is taken and cleared under the lock, so a second teardown finds none
            // and the owner is told at most once.
            callback = callback_;
            context = context_;
            callback_ = nullptr;
            context_ = nullptr;
        }
    }
    // Outside the mutex, so the owner may drop or query the handle from its callback.
    if (callback) callback(context, this);
}

TVNHelperRef TVNHelperInit(const char* serviceName, TVNHelperInvalidationCallback callback, void* context) {
    TVNHelperRef helper(new TVNHelper());
    if (!helper) kestros::assertionFailed("helper");
    {
        // Stored before connecting, because the session can die as soon as connect has set its
        // handler.
        std::lock_guard lock(helper->mutex_);
        helper->callback_ = callback;
        helper->context_ = context;
    }
    const char* name = serviceName ? serviceName : "";
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        if (helper->connect(name)) return helper;
        std::this_thread::sleep_for(kRetryPause);
    }
    kestros::log::syslog(kestros::log::kErr, "Unable to initialize the helper object for service %s", name);
    return helper;
}

mach_port_t TVNHelperGetServerMachPort(const TVNHelperRef& helper) {
    if (!helper) kestros::assertionFailed("helper");
    std::lock_guard lock(helper->mutex_);
    return helper->session_ ? helper->session_->port() : MACH_PORT_NULL;
}

void TVNHelperDestroy(TVNHelperRef& helper) {
    if (!helper) kestros::assertionFailed("helper");
    helper.reset();
}

// With no callback the handle still disconnects when its session dies, but the caller finds out
// only from a failed call or a session port of 0.
TVNHelperRef getRootHelper() { return TVNHelperInit(kTVNRootHelperService, nullptr, nullptr); }
TVNHelperRef getMobileHelper() { return TVNHelperInit(kTVNMobileHelperService, nullptr, nullptr); }
TVNHelperRef getDMHelper() { return TVNHelperInit(kTVNDMHelperService, nullptr, nullptr); }
TVNHelperRef getDMHelper(TVNHelperInvalidationCallback callback, void* context) {
    return TVNHelperInit(kTVNDMHelperService, callback, context);
}
