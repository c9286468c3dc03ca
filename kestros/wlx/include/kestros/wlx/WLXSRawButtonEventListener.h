#pragma once

// Raw edges of the crown and the side button, for in-process plug-ins that follow the buttons
// themselves rather than the shell's presses: the shell's HID handler is the service that keeps
// the listeners, and plug-ins reach it through the bridge. The service and its listeners live on
// the main thread; the bridge may be called from any thread.

#include <memory>
#include <mutex>

namespace kestros::wlx {

inline constexpr int kWLXSRawButtonCrown = 1;
inline constexpr int kWLXSRawButtonSide = 2;
inline constexpr int kWLXSRawButtonEventDown = 0;
inline constexpr int kWLXSRawButtonEventUp = 1;

class WLXSRawButtonEventListener {
public:
    virtual ~WLXSRawButtonEventListener() = default;
    // rawEvent: kWLXSRawButtonEvent...; rawButton: kWLXSRawButton...
    virtual void sendEvent(int rawEvent, int rawButton) = 0;
};

// Listeners are kept weakly; adding one twice keeps it once.
class WLXSRawButtonEventListenerService {
public:
    virtual ~WLXSRawButtonEventListenerService() = default;
    virtual void addEventListener(std::weak_ptr<WLXSRawButtonEventListener> listener) = 0;
    virtual void removeEventListener(const WLXSRawButtonEventListener* listener) = 0;
};

// The shell gives the bridge its HID handler at start-up; what plug-ins add here is added there
// (from another thread, once the main queue runs). Without a service nothing is added (false).
class WLXSRawButtonEventListenerBridge {
public:
    static WLXSRawButtonEventListenerBridge& shared();

    // Kept weakly.
    void setService(std::weak_ptr<WLXSRawButtonEventListenerService> service);
    std::shared_ptr<WLXSRawButtonEventListenerService> service() const;

    bool addEventListener(std::weak_ptr<WLXSRawButtonEventListener> listener);
    void removeEventListener(const WLXSRawButtonEventListener* listener);

private:
    mutable std::mutex m_;
    std::weak_ptr<WLXSRawButtonEventListenerService> service_;
};

}  // namespace kestros::wlx
