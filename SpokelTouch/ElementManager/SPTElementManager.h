#pragma once

// The element manager: the central navigator that carries out every command event and every
// accessibility notification. It owns the element-manager thread (named after the class, priority
// 56): handleEvent and handleNotification run on the caller's thread and only queue work there;
// every handler runs on that thread, one at a time in queue order.
//
// This is the form the workspace and the event factory call; the command table, the notification
// routing and the handlers grow here.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <kestros/accessibility/SRThread.h>
#include <kestros/plist/Value.h>

#include "SpokelTouch/Input/SPTEventFactoryProtocols.h"

namespace spokeltouch {

class SPTElement;
class SPTEvent;

// What the manager did with a call that reached its thread; kept for the inspection server and for
// tests that check the road of an event (bounded).
struct SPTElementManagerRecord {
    enum class Kind { Event, Notification, RegisteredWithSystem, SystemServerDied, HomeButton, StateReset, PlayPause };
    Kind kind;
    std::string command;   // events: the command name
    int32_t notification = 0;
    kestros::plist::Value data;
};

class SPTElementManager : public SPTElementManagementProtocol,
                          public SPTRotorManagementProtocol,
                          public SPTDirectTouchManagementProtocol,
                          public std::enable_shared_from_this<SPTElementManager> {
public:
    static std::shared_ptr<SPTElementManager> create();
    ~SPTElementManager() override;

    // Caller's thread: notes the command, stops speech for next/previous, queues the rest.
    void handleEvent(std::shared_ptr<SPTEvent> event) override;
    void setUpdateDelegate(std::weak_ptr<SPTElementUpdateProtocol> delegate) override;
    std::shared_ptr<SPTElementUpdateProtocol> updateDelegate() const;

    // Any thread: queues the handler of the kind on the element-manager thread.
    void handleNotification(int32_t kind, const kestros::plist::Value& data) override;

    void spokelDidRegisterWithSystem();
    void systemServerDied();
    void handleHomeButtonPress();
    void handleStateReset();
    void handlePlayPauseButtonPress();
    bool handleTVSelectButtonClicked() { return false; }

    std::shared_ptr<SPTElement> currentElement() const;
    void setCurrentElement(std::shared_ptr<SPTElement> element);
    std::vector<std::shared_ptr<SPTElement>> currentApplications() const;
    // Absolute time of the last screen change.
    double lastScreenChangeNotificationTime() const { return lastScreenChangeTime_.load(); }
    bool isItemChooserVisible() const { return itemChooserVisible_.load(); }
    bool isReadingAll() const { return isReadingAll_.load(); }
    std::string lastEventCommand() const;

    // Rotor management.
    bool rotorEnabled() const override { return true; }
    void hideVisualRotor() override {}
    std::string currentElementRotorString() const;

    kestros::accessibility::SRWorkerThreadPtr elementManagerThread() const { return thread_; }
    // Tests: what reached the thread, oldest first (at most kMaxRecords kept).
    std::vector<SPTElementManagerRecord> records() const;
    static constexpr size_t kMaxRecords = 256;
    // Tests: waits until every queued call has run.
    void waitUntilIdle();

    SPTElementManager(const SPTElementManager&) = delete;
    SPTElementManager& operator=(const SPTElementManager&) = delete;

private:
    SPTElementManager();
    void handleEventOnThread(const std::shared_ptr<SPTEvent>& event);
    void record(SPTElementManagerRecord r);

    kestros::accessibility::SRWorkerThreadPtr thread_;
    mutable std::mutex mutex_;
    std::weak_ptr<SPTElementUpdateProtocol> updateDelegate_;
    std::shared_ptr<SPTElement> currentElement_;
    std::vector<std::shared_ptr<SPTElement>> currentApplications_;
    std::string lastEventCommand_;
    std::vector<SPTElementManagerRecord> records_;
    std::atomic<double> lastScreenChangeTime_{-3061152000.0};
    std::atomic<double> lastEventOccurredTime_{-3061152000.0};
    std::atomic<bool> itemChooserVisible_{false};
    std::atomic<bool> isReadingAll_{false};
};

}  // namespace spokeltouch
