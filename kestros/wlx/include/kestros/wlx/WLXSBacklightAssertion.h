#pragma once

// A client's hold on the display: while the assertion lives, the shell's backlight service keeps
// the screen on (and, when asked, the sleep gesture off) for up to its time-out, which tickle()
// restarts. Dropping the last reference, or invalidate(), ends it. When the shell ends it for its
// time-out, the time-out block runs on the main queue. Every assertion of a process travels on one
// connection to the service, so the shell sees one client per process.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace kestros::wlx {

class WLXSBacklightAssertion : public std::enable_shared_from_this<WLXSBacklightAssertion> {
public:
    using TimeoutBlock = std::function<void()>;

    // The shell refuses an assertion that does not prevent screen-off or that names a display
    // other than kWLXSMainDisplayBacklight; it then holds nothing and no block runs.
    static std::shared_ptr<WLXSBacklightAssertion> create(std::string reason, std::string display, bool willPreventDim,
                                                         bool willPreventScreenOff, bool willPreventGestures,
                                                         double timeoutSeconds, TimeoutBlock timeoutBlock = nullptr);
    ~WLXSBacklightAssertion();
    WLXSBacklightAssertion(const WLXSBacklightAssertion&) = delete;
    WLXSBacklightAssertion& operator=(const WLXSBacklightAssertion&) = delete;

    // Restarts the time-out; nothing once the assertion has ended.
    void tickle();
    // Ends the assertion now; the time-out block does not run.
    void invalidate();
    bool isValid() const { return valid_.load(); }

    // The key under which the service knows this assertion.
    const std::string& identifier() const { return identifier_; }
    const std::string& reason() const { return reason_; }
    double timeoutSeconds() const { return timeoutSeconds_; }

    // Ends this process's connection to the service, and with it every assertion it carries (no
    // time-out block runs); the next assertion connects again. Tests end it before the service.
    static void endServiceConnection();

    // Called by the process's service connection: the shell reported the assertion timed out, or
    // the connection ended (refused, or the shell went away) and with it the assertion.
    void noteEndedByService(bool timedOut);

private:
    WLXSBacklightAssertion(std::string reason, double timeoutSeconds, TimeoutBlock block);

    const std::string identifier_;
    const std::string reason_;
    const double timeoutSeconds_;
    TimeoutBlock timeoutBlock_;
    std::atomic<bool> valid_{false};
};

}  // namespace kestros::wlx
