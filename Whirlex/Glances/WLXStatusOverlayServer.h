#pragma once

// The status-overlay service: entitled programs hold an assertion (their connection) whose one
// line of text shows over the whole screen. The most recent acquisition wins; the text goes when
// the winning connection ends. The overlay is drawn only on an internal installation; elsewhere
// the same requests are answered and nothing shows. Overlay changes run on the server's queue,
// each assertion's state on its own.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Whirlex/Glances/WLXStatusOverlay.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Interface.h"
#include "kestros/ui/Geometry.h"
#include "kestros/wlx/WLXSStatusOverlay.h"

namespace whirlex {

class WLXStatusOverlayAssertion;

class WLXStatusOverlayAssertionDelegate {
public:
    virtual ~WLXStatusOverlayAssertionDelegate() = default;
    virtual void assertionDidInvalidate(const std::shared_ptr<WLXStatusOverlayAssertion>& assertion) = 0;
    virtual void assertionDidUpdateStatusString(const std::shared_ptr<WLXStatusOverlayAssertion>& assertion,
                                                const std::string& statusString) = 0;
    virtual void assertionDidActivate(const std::shared_ptr<WLXStatusOverlayAssertion>& assertion) = 0;
};

// One client's assertion; its connection holds it, so it lives exactly as long as the connection.
class WLXStatusOverlayAssertion : public kestros::wlx::WLXSStatusOverlayAssertionProtocol,
                                  public std::enable_shared_from_this<WLXStatusOverlayAssertion> {
public:
    static std::shared_ptr<WLXStatusOverlayAssertion> create(const kestros::qpc::ObjectConnection::Ptr& connection,
                                                             std::weak_ptr<WLXStatusOverlayAssertionDelegate> delegate,
                                                             std::function<void()> onEnd = nullptr);
    void resume();

    void acquireWithStatusString(std::string statusString, std::function<void(bool)> completion) override;
    void setStatusString(std::string statusString) override;
    bool isActive() const;
    std::string statusString() const;

private:
    WLXStatusOverlayAssertion() = default;
    void _queue_setStatusString(std::string statusString);
    void _invalidate();

    kestros::dispatch::QueuePtr queue_;
    bool active_ = false;  // on queue_
    std::weak_ptr<WLXStatusOverlayAssertionDelegate> delegate_;
    std::string statusString_;  // on queue_
    std::weak_ptr<kestros::qpc::ObjectConnection> connection_;
    mutable std::mutex m_;  // the readers' copies
};

class WLXStatusOverlayServer : public kestros::qpc::ListenerDelegate,
                               public WLXStatusOverlayAssertionDelegate,
                               public std::enable_shared_from_this<WLXStatusOverlayServer> {
public:
    // Once per process: creates the server for the main screen and resumes it.
    static void run();
    static bool isRunning();
    static std::shared_ptr<WLXStatusOverlayServer> sharedServer();
    ~WLXStatusOverlayServer() override;

    bool shouldAcceptNewConnection(kestros::qpc::ObjectListener& listener,
                                   const kestros::qpc::ObjectConnection::Ptr& connection) override;
    void assertionDidInvalidate(const std::shared_ptr<WLXStatusOverlayAssertion>& assertion) override;
    void assertionDidUpdateStatusString(const std::shared_ptr<WLXStatusOverlayAssertion>& assertion,
                                        const std::string& statusString) override;
    void assertionDidActivate(const std::shared_ptr<WLXStatusOverlayAssertion>& assertion) override;

    // On the queue only: the overlay on an internal installation (made on first use), else none.
    std::shared_ptr<WLXStatusOverlay> statusOverlay();
    // Readers for tests and diagnostics (they wait for the queue).
    std::shared_ptr<WLXStatusOverlay> statusOverlayIfCreated() const;
    std::shared_ptr<WLXStatusOverlayAssertion> activeAssertion() const;
    const kestros::dispatch::QueuePtr& queue() const { return queue_; }

private:
    WLXStatusOverlayServer();
    void resume();
    void removeConnection(const kestros::qpc::ObjectConnection* connection);

    kestros::dispatch::QueuePtr queue_;
    std::shared_ptr<WLXStatusOverlay> statusOverlay_;  // on queue_
    kestros::qpc::ObjectListener::Ptr listener_;
    std::shared_ptr<WLXStatusOverlayAssertion> activeAssertion_;  // on queue_
    double displayScale_ = 2;
    kestros::ui::Rect screenBounds_;
    mutable std::mutex m_;
    std::vector<kestros::qpc::ObjectConnection::Ptr> connections_;
};

}  // namespace whirlex
