#pragma once
// The daemon's one push connection and its topic registry: listeners register per topic, the
// enabled list follows the registry, and tokens and messages fan out to the topic's listeners.
// All state lives on the queue "com.quillon.telvane.push".
#include <boost/signals2/connection.hpp>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/net/PushConnection.h"
#include "kestros/plist/Value.h"

namespace push {

class PushMessageListenerInterface {
public:
    virtual ~PushMessageListenerInterface() = default;
    virtual void handleIncomingMessage(const std::string& topic, const kestros::plist::Value& message) = 0;
    virtual void handleTokenUpdate(const kestros::net::PushToken& token, const std::string& topic) = 0;
};

class PushController : public std::enable_shared_from_this<PushController> {
public:
    // Created on first use and kept for the life of the process.
    static std::shared_ptr<PushController> instance();
    // Drops the process's controller (with its connection) so the next instance() starts afresh.
    static void resetForTests();

    void registerListener(std::string topic, std::weak_ptr<PushMessageListenerInterface> listener);
    void unregisterListener(std::string topic, std::weak_ptr<PushMessageListenerInterface> listener);
    void useDevelopmentEnvironment(bool flag);

    const kestros::dispatch::QueuePtr& queue() const { return queue_; }
    // Read on the queue; for tests and the status dump.
    std::vector<std::string> enabledTopics() const;
    std::string environment() const;
    size_t listenerCount(const std::string& topic) const;

    class Manager;

private:
    PushController();
    void setUp();
    void dumpState();
    void handleIncomingMessage(const std::string& topic, const kestros::plist::Value& message);
    void handleTokenChanged(const kestros::net::PushToken& token, const std::string& topic);

    kestros::dispatch::QueuePtr queue_;
    std::vector<std::string> enabledTopics_;
    std::map<std::string, std::vector<std::weak_ptr<PushMessageListenerInterface>>> registry_;
    std::shared_ptr<Manager> manager_;
    boost::signals2::scoped_connection dumpStateConnection_;
};

}  // namespace push
