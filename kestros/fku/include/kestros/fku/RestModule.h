#pragma once
// A component's client of the property bus. The module connects to the server over a QPC
// connection, registers its name, publishes values (setProperty), reads them (getProperty),
// observes paths (observeProperty, observeEvent) and serves requests that the server sends on.
//
// Callbacks run on the module's queue, one at a time. The calls may come from any thread.
// Observations, requests and published values made before connect are sent when it connects; a
// module whose connect was refused stays unconnected and sends nothing.
#include <functional>
#include <memory>
#include <string>

#include "kestros/dispatch/Queue.h"
#include "kestros/fku/RestMessage.h"

namespace kestros::fku {

class RestModule {
public:
    using ValueHandler = std::function<void(const ::kestros::qpc::qpc_object_t& value)>;
    // Answers a request's value with the reply value (QPC null for none).
    using RequestHandler = std::function<::kestros::qpc::qpc_object_t(const ::kestros::qpc::qpc_object_t& value)>;

    RestModule(dispatch::QueuePtr queue, std::string name);
    ~RestModule();
    RestModule(const RestModule&) = delete;
    RestModule& operator=(const RestModule&) = delete;

    // False, leaving the module unconnected, for anything but a QPC connection (or an endpoint,
    // which it turns into one) or when already connected. Takes the connection over: targets it at the module's queue and resumes it.
    bool connect(::kestros::qpc::qpc_connection_t connection);
    // Cancels the connection; the module can connect again afterwards.
    void disconnect();
    bool isConnected() const;

    const std::string& getName() const;
    const dispatch::QueuePtr& getQueue() const;

    // False for a malformed path. Unconnected, the value is kept and published on connect.
    bool setProperty(const std::string& path, const ::kestros::qpc::qpc_object_t& value);
    // onValue gets the value (QPC null when there is none or the server went away). False, and no
    // call, when unconnected or the path is malformed.
    bool getProperty(const std::string& path, ValueHandler onValue);
    // handler gets every value set at path (a property's current value first).
    bool observeProperty(const std::string& path, ValueHandler handler);
    // handler gets every firing of the event at path.
    bool observeEvent(const std::string& path, ValueHandler handler);
    // The same with handler run on queue instead of the module's.
    bool observeProperty(const std::string& path, dispatch::QueuePtr queue, ValueHandler handler);
    bool observeEvent(const std::string& path, dispatch::QueuePtr queue, ValueHandler handler);
    // Serves the request at path (below a request resource) with handler.
    bool serveRequest(const std::string& path, RequestHandler handler);

    struct State;

private:
    bool observe(const std::string& path, ValueHandler handler, bool wantsCurrentValue);
    std::shared_ptr<State> state_;
};

}  // namespace kestros::fku
