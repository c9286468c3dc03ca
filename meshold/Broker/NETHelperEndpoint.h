#pragma once

// The common base of a client's endpoints: an object that belongs to one client broker, carries
// the endpoint id the client chose, receives the client's later messages for that id and sends
// messages back to it. Everything runs on the daemon's main queue; the id and the parameters are
// also safe to read from other threads.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "kestros/net/ConnectionPath.h"
#include "kestros/qpc/Api.h"

class NETClient;

class NETHelperEndpoint : public std::enable_shared_from_this<NETHelperEndpoint> {
public:
    // A plain endpoint; null when the id is 0 or the client already has an endpoint of that id.
    // The creator adds it to the client (NETClient::addEndpoint).
    static std::shared_ptr<NETHelperEndpoint> create(const std::shared_ptr<NETClient>& client, uint64_t endpointID);
    virtual ~NETHelperEndpoint() = default;
    NETHelperEndpoint(const NETHelperEndpoint&) = delete;
    NETHelperEndpoint& operator=(const NETHelperEndpoint&) = delete;

    // Puts "endpoint_id" into the message and hands it to the client; dropped (and the handler
    // never called) when the client is gone.
    virtual void sendMessageReplyHandler(const kestros::qpc::qpc_object_t& message,
                                         kestros::qpc::qpc_handler_t replyHandler);
    virtual void sendMessage(const kestros::qpc::qpc_object_t& message);
    // The base handles no type: every request is answered with error 102.
    virtual void handleMessage(const kestros::qpc::qpc_object_t& request, uint64_t type);
    // Removes the endpoint from its client. clientRemoved is true when the whole client goes,
    // false when a newer endpoint of the same id replaces it or the client removed it.
    virtual void destroy(bool clientRemoved);
    // The client's process resumed; after a change of cellular fallback activity.
    virtual void resume() {}
    virtual void evaluate() {}
    virtual std::string description() const;

    std::shared_ptr<NETClient> client() const { return client_.lock(); }
    uint64_t eid() const { return eid_.load(); }
    void setEid(uint64_t eid) { eid_.store(eid); }
    kestros::net::nw_parameters_t networkParameters() const;
    void setNetworkParameters(kestros::net::nw_parameters_t parameters);

protected:
    // A start request's endpoint (none when the request has none) and parameters, read from their
    // dictionaries; the parameters become the endpoint's. False, logged under `name`, when either
    // does not read.
    bool readStartObjects(const char* name, const kestros::qpc::qpc_object_t& endpoint,
                          const kestros::qpc::qpc_object_t& parameters, kestros::net::nw_endpoint_t& endpointOut);
    NETHelperEndpoint() = default;
    // False (the endpoint must not be used) when the id is 0 or already taken in the client.
    bool initWithClient(const std::shared_ptr<NETClient>& client, uint64_t endpointID);
    // Moves the endpoint to that client and id without the checks above: a move must always
    // finish, and the new client's addEndpoint replaces an endpoint of the same id.
    void setClient(const std::shared_ptr<NETClient>& client, uint64_t endpointID);

private:
    std::weak_ptr<NETClient> client_;
    std::atomic<uint64_t> eid_{0};
    mutable std::mutex parametersMutex_;
    kestros::net::nw_parameters_t networkParameters_;
};
