/*
 * Accepts overlay connections from entitled clients and routes their text to one shared overlay.
 * Each connection gets an assertion, which records its state on its own serial queue and reports
 * to the server as its delegate; the server then hops to its own serial queue, where it compares
 * the sender with activeAssertion_ before changing text or hiding. Both queues keep order, so a
 * client's activation reaches the overlay before the text that follows it. The mutexes serve
 * readers on other threads.
 */
#include "Whirlex/Glances/WLXStatusOverlayServer.h"

#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/log/Log.h"
#include "kestros/ui/Screen.h"

namespace whirlex {

namespace qpc = kestros::qpc;
namespace wlx = kestros::wlx;

namespace {

// Only a real boolean true counts; an absent value or one of another type, such as a number or
// string, is refused.
bool granted(const qpc::ObjectPtr& value) {
    return value && value->type() == qpc::Type::Bool && value->boolValue();
}

struct Shared {
    std::mutex m;
    std::shared_ptr<WLXStatusOverlayServer> server;
};
Shared& shared() {
    static auto* s = [] {
        auto* made = new Shared;
        kestros::registerSingletonReset([made] {
            // Declared before the lock, so it is destroyed after the lock is released: the
            // server's destructor, which invalidates connections, then runs without this mutex
            // held.
            std::shared_ptr<WLXStatusOverlayServer> gone;
            std::lock_guard l(made->m);
            gone.swap(made->server);
        });
        return made;
    }();
    return *s;
}

}  // namespace

// --- assertion ---

std::shared_ptr<WLXStatusOverlayAssertion> WLXStatusOverlayAssertion::create(const qpc::ObjectConnection::Ptr& connection,
                                                                             std::weak_ptr<WLXStatusOverlayAssertionDelegate> delegate,
                                                                             std::function<void()> onEnd) {
    // The assertion refers back to its connection weakly, since the connection already holds it
    // strongly; two strong references would keep both alive for good.
    auto a = std::shared_ptr<WLXStatusOverlayAssertion>(new WLXStatusOverlayAssertion);
    a->queue_ = kestros::dispatch::Queue::createSerial("WLXStatusOverlayAssertionQueue");
    a->delegate_ = std::move(delegate);
    a->connection_ = connection;
    connection->setExportedInterface(wlx::WLXSStatusOverlayAssertionInterface());
    // The connection holds the assertion: as its exported object and through its end callbacks.
    connection->setExportedObject<wlx::WLXSStatusOverlayAssertionProtocol>(a);
    // The assertion is told first, then onEnd lets the server drop the connection. If both
    // handlers fire for one connection, the second pass normally finds the assertion no longer
    // active and the connection already removed.
    auto end = [a, onEnd] {
        a->_invalidate();
        if (onEnd) onEnd();
    };
    connection->setInvalidationHandler(end);
    connection->setInterruptionHandler(end);
    return a;
}

void WLXStatusOverlayAssertion::resume() {
    if (auto c = connection_.lock()) c->resume();
}

void WLXStatusOverlayAssertion::acquireWithStatusString(std::string statusString, std::function<void(bool)> completion) {
    // The client is answered at once, before any queued work, so true means the request was taken
    // and not that text is on screen.
    if (completion) completion(true);
    std::weak_ptr<WLXStatusOverlayAssertion> weak = weak_from_this();
    queue_->async([weak, text = std::move(statusString)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard l(self->m_);
            self->active_ = true;
        }
        // Activation must come before the text, because the server drops updates from an assertion
        // that is not the active one.
        if (auto d = self->delegate_.lock()) d->assertionDidActivate(self);
        self->_queue_setStatusString(std::move(text));
    });
}

void WLXStatusOverlayAssertion::setStatusString(std::string statusString) {
    std::weak_ptr<WLXStatusOverlayAssertion> weak = weak_from_this();
    queue_->async([weak, text = std::move(statusString)]() mutable {
        if (auto self = weak.lock()) self->_queue_setStatusString(std::move(text));
    });
}

void WLXStatusOverlayAssertion::_queue_setStatusString(std::string statusString) {
    {
        std::lock_guard l(m_);
        // Written on the queue under the lock, so isActive and statusString can be called from any
        // thread.
        statusString_ = statusString;
    }
    if (auto d = delegate_.lock()) d->assertionDidUpdateStatusString(shared_from_this(), statusString);
}

void WLXStatusOverlayAssertion::_invalidate() {
    // The strong reference keeps the assertion alive until the queued block has reported the end,
    // even if the connection lets go of it meanwhile.
    auto self = shared_from_this();
    queue_->async([self] {
        {
            std::lock_guard l(self->m_);
            self->active_ = false;
        }
        if (auto d = self->delegate_.lock()) d->assertionDidInvalidate(self);
    });
}

bool WLXStatusOverlayAssertion::isActive() const {
    std::lock_guard l(m_);
    return active_;
}

std::string WLXStatusOverlayAssertion::statusString() const {
    std::lock_guard l(m_);
    return statusString_;
}

// --- server ---

void WLXStatusOverlayServer::run() {
    auto& s = shared();
    std::lock_guard l(s.m);
    if (s.server) return;
    s.server = std::shared_ptr<WLXStatusOverlayServer>(new WLXStatusOverlayServer);
    // Bounds and scale are set before resume, since the overlay is later built from them on
    // another queue.
    s.server->screenBounds_ = kestros::ui::Screen::main().bounds();
    s.server->displayScale_ = kestros::ui::Screen::main().scale();
    // Not done in the constructor: resume needs shared_from_this, which works once a shared_ptr
    // owns the server.
    s.server->resume();
}

bool WLXStatusOverlayServer::isRunning() {
    auto& s = shared();
    std::lock_guard l(s.m);
    return s.server != nullptr;
}

std::shared_ptr<WLXStatusOverlayServer> WLXStatusOverlayServer::sharedServer() {
    auto& s = shared();
    std::lock_guard l(s.m);
    return s.server;
}

WLXStatusOverlayServer::WLXStatusOverlayServer()
    : queue_(kestros::dispatch::Queue::createSerial("WLXStatusOverlayServerQueue")),
      listener_(qpc::ObjectListener::forService(wlx::WLXSStatusOverlayAssertionMachService)) {}

WLXStatusOverlayServer::~WLXStatusOverlayServer() {
    if (listener_) listener_->invalidate();
    std::vector<qpc::ObjectConnection::Ptr> connections;
    {
        // The list is taken out under the lock and the connections are invalidated outside it, so
        // m_ is not held while their end handlers may run.
        std::lock_guard l(m_);
        connections.swap(connections_);
    }
    for (auto& c : connections) c->invalidate();
}

void WLXStatusOverlayServer::resume() {
    // With no listener the server object remains but accepts no connections; isRunning still
    // returns true, as it checks just for the object.
    if (!listener_) {
        KESTROS_LOG(kestros::log::kErr, "cannot serve {}", wlx::WLXSStatusOverlayAssertionMachService);
        return;
    }
    listener_->setDelegate(shared_from_this());
    listener_->resume();
}

bool WLXStatusOverlayServer::shouldAcceptNewConnection(qpc::ObjectListener&, const qpc::ObjectConnection::Ptr& c) {
    if (!granted(c->valueForEntitlement(wlx::WLXSStatusOverlayAssertionEntitlement))) {
        KESTROS_LOG(kestros::log::kNotice, "Entitlement \"{}\" required to show a status overlay. (pid = {})",
                    wlx::WLXSStatusOverlayAssertionEntitlement, c->processIdentifier());
        return false;
    }
    // The server lets go of the connection once it ends (after the assertion heard of it).
    std::weak_ptr<WLXStatusOverlayServer> weak = weak_from_this();
    // A raw pointer used for comparison and not dereferenced. Capturing the shared pointer would
    // make the connection hold itself through its own handlers.
    const qpc::ObjectConnection* key = c.get();
    auto assertion = WLXStatusOverlayAssertion::create(c, weak_from_this(), [weak, key] {
        if (auto self = weak.lock()) self->removeConnection(key);
    });
    {
        // Stored before the connection is resumed, so an early end finds the entry to remove.
        std::lock_guard l(m_);
        connections_.push_back(c);
    }
    assertion->resume();
    return true;
}

void WLXStatusOverlayServer::removeConnection(const qpc::ObjectConnection* connection) {
    std::lock_guard l(m_);
    std::erase_if(connections_, [connection](const auto& c) { return c.get() == connection; });
}

std::shared_ptr<WLXStatusOverlay> WLXStatusOverlayServer::statusOverlay() {
    if (!kestros::device::isInternalBuild()) return nullptr;
    // Read without the lock because this queue is the sole writer; the write below takes it for
    // statusOverlayIfCreated on other threads.
    if (!statusOverlay_) {
        auto overlay = WLXStatusOverlay::create(screenBounds_, displayScale_);
        std::lock_guard l(m_);
        statusOverlay_ = overlay;
    }
    return statusOverlay_;
}

std::shared_ptr<WLXStatusOverlay> WLXStatusOverlayServer::statusOverlayIfCreated() const {
    std::lock_guard l(m_);
    return statusOverlay_;
}

std::shared_ptr<WLXStatusOverlayAssertion> WLXStatusOverlayServer::activeAssertion() const {
    std::lock_guard l(m_);
    return activeAssertion_;
}

void WLXStatusOverlayServer::assertionDidActivate(const std::shared_ptr<WLXStatusOverlayAssertion>& assertion) {
    std::weak_ptr<WLXStatusOverlayServer> weak = weak_from_this();
    queue_->async([weak, assertion] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard l(self->m_);
            // The newest acquisition replaces the holder without telling it. If A holds and B
            // acquires, A's later texts are still stored in A but fail the comparison in
            // assertionDidUpdateStatusString.
            self->activeAssertion_ = assertion;
        }
        if (auto overlay = self->statusOverlay()) {
            overlay->setStatusString(assertion->statusString());
            overlay->setHidden(false);
        }
    });
}

void WLXStatusOverlayServer::assertionDidUpdateStatusString(const std::shared_ptr<WLXStatusOverlayAssertion>& assertion,
                                                            const std::string& statusString) {
    std::weak_ptr<WLXStatusOverlayServer> weak = weak_from_this();
    queue_->async([weak, assertion, statusString] {
        auto self = weak.lock();
        if (!self || self->activeAssertion() != assertion) return;
        if (auto overlay = self->statusOverlay()) overlay->setStatusString(statusString);
    });
}

void WLXStatusOverlayServer::assertionDidInvalidate(const std::shared_ptr<WLXStatusOverlayAssertion>& assertion) {
    std::weak_ptr<WLXStatusOverlayServer> weak = weak_from_this();
    queue_->async([weak, assertion] {
        auto self = weak.lock();
        // A displaced assertion may end without touching the display: with B active, A's end stops
        // here. When B ends the overlay hides, and A is not brought back.
        if (!self || self->activeAssertion() != assertion) return;
        {
            std::lock_guard l(self->m_);
            self->activeAssertion_.reset();
        }
        if (auto overlay = self->statusOverlay()) {
            overlay->setHidden(true);
            overlay->setStatusString("");
        }
    });
}

}  // namespace whirlex
