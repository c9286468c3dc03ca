#pragma once
// Turns internal radio-stack notifications into client events, and sends the client
// notifications other components queue from any thread, in order, on a queue of its own. While
// running it also follows the system's significant time changes and language changes.
#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "QRM/Modules/Data/DataEvents.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/runloop/Source.h"

class DataNotificationDispatch {
public:
    static constexpr size_t kMaxValues = 16;
    struct ClientEvent {
        int32_t event = 0;
        std::vector<int64_t> values{};
        std::string first{};  // the first text; the other two stay empty
        bool operator==(const ClientEvent&) const = default;
    };

    static DataNotificationDispatch& instance();

    void start();
    // Stops following internal notifications; client notifications queued before still go out,
    // later ones wait for the next start.
    void stop();
    bool isRunning() const;

    // Any thread. At most 16 values are kept; texts are cut to their field sizes. Sent in posting
    // order once the dispatch runs.
    void postNotification(int32_t event, const std::vector<int64_t>& values, const std::string& first = {},
                          const std::string& second = {}, const std::string& longText = {});

    // Runs block on the dispatch queue once everything posted before it was sent.
    void afterQueued(std::function<void()> block);

    // The client events one internal notification becomes (none for most); the data-service side
    // effects of some numbers run on the data service's queue.
    static std::vector<ClientEvent> translate(const DataQRMEvent& notification);

private:
    struct Queued {
        ClientEvent event;
        std::string first, second, longText;
    };
    DataNotificationDispatch();
    void enqueue_locked(Queued q);
    // The platform-event thread: a run loop of its own, on which the airplane-mode setting is
    // followed while the dispatch runs.
    void platformThreadMain();
    void stopPlatformThread();
    void send(const ClientEvent& e, const std::string& first = {}, const std::string& second = {},
              const std::string& longText = {});

    kestros::dispatch::QueuePtr queue_;
    mutable std::mutex mutex_;
    boost::signals2::connection connection_;
    bool running_ = false;
    std::deque<Queued> waiting_;  // posted while not running
    std::thread platformThread_;
    kestros::runloop::RunLoopPtr platformLoop_;  // set while the thread's loop serves
    kestros::runloop::SourcePtr platformKeepAlive_;
    bool platformStop_ = false;
    std::condition_variable platformChanged_;
    // The system notifications followed while running: significant time change, language change.
    int timeChangeToken_ = -1;
    int languageToken_ = -1;
};
