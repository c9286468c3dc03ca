#pragma once

// What the relay connections and their registry ask of the objects around them: the local relay
// clients that own channels, the taps that watch all relay traffic, and the endpoint-list fetcher
// that hands out the relay servers. Each is an interface here; the objects that fill them live
// in other areas and meet the relay through these.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestros/dispatch/Data.h"
#include "kestros/qpc/Api.h"

class NETPipenel;
class NETPandrel;

// Who a local relay client serves (the broker's connection object); shown in the state dump.
class NETPipenelClientDelegate {
public:
    virtual ~NETPipenelClientDelegate() = default;
    virtual std::string description() const = 0;
};

// A local client of a relay connection: one channel's far end in this process. The relay owns
// the channel and generation fields; the client's own behaviour (its socket, its buffers, its
// status) is what the subclass supplies.
class NETPipenelClient : public std::enable_shared_from_this<NETPipenelClient> {
public:
    virtual ~NETPipenelClient() = default;

    // Writes a received payload to the local socket; calls
    // `NETPipenel::handleClientWriteComplete(this)` once the write ends, with or without error.
    virtual void writeToClient(const kestros::dispatch::Data& payload) = 0;
    // Ends the local stream: 1 close, 2 no route, 3 exception.
    virtual void writeEOFToClient(int command) = 0;
    // Reads at most `maxBytes` from the local socket and hands them to
    // `NETPipenel::handleClient(...)`.
    virtual void readFromClient(uint32_t maxBytes) = 0;
    // The relay connection's state changed; the client reads it from `pipenelConnection`.
    virtual void handlePipenelStatusChanged() = 0;
    // Bytes went both ways: the client can no longer move to another relay connection.
    virtual bool isCommitted() const = 0;
    virtual void cancel() = 0;
    virtual std::string description() const = 0;
    virtual std::shared_ptr<NETPipenelClientDelegate> delegate() const { return nullptr; }

    uint8_t channel = 0;
    uint16_t generation = 0;
    uint64_t serviceID = 0;
    // The helper's identity of the client (relay path helper lookups).
    uint64_t cid = 0;
    int32_t pid = 0;

    bool writeClosed() const { return writeClosed_; }
    void setWriteClosed(bool closed) { writeClosed_ = closed; }
    std::shared_ptr<NETPipenel> pipenelConnection() const { return pipenelConnection_.lock(); }
    void setPipenelConnection(const std::shared_ptr<NETPipenel>& connection) { pipenelConnection_ = connection; }

private:
    bool writeClosed_ = false;
    std::weak_ptr<NETPipenel> pipenelConnection_;
};

// Observers of all relay traffic (the broker's per-process client adopts it). Called
// synchronously on the main queue; a tap must not add or remove taps from within a call.
class NETPipenelTap {
public:
    virtual ~NETPipenelTap() = default;
    virtual void handlePipenelInboundHeader(NETPipenel& pipenel, const kestros::dispatch::Data& header,
                                            const kestros::dispatch::Data* payload, NETPipenelClient* to) = 0;
    virtual void handlePipenelOutboundMessage(NETPipenel& pipenel, const kestros::dispatch::Data& message,
                                              NETPipenelClient* from) = 0;
    virtual void handlePipenelClientAdded(NETPipenel& pipenel, NETPipenelClient& client) = 0;
    virtual void handlePipenelClientRemoved(NETPipenel& pipenel, NETPipenelClient& client) = 0;
    virtual void handlePipenelNewState(NETPipenel& pipenel, uint8_t state) = 0;
};

// The relay's side of an endpoint-list client: told of every new list; it reads the list itself.
// (The fetcher's own client protocol lives with the fetcher in the broker's area; the wiring
// puts an adapter between the two.)
class NETPipenelPandrelClient {
public:
    virtual ~NETPipenelPandrelClient() = default;
    virtual void didReceivePandrel(NETPandrel* fetcher) = 0;
};

// How the relay reaches the endpoint-list fetcher, which lives in the broker's area: the wiring
// installs these at start-up. Without them a connection without endpoints gets no list (state 3,
// the clients told code 5).
struct NETPipenelPandrelHooks {
    std::function<void(const std::shared_ptr<NETPipenelPandrelClient>& client)> addClient;
    std::function<void(const std::shared_ptr<NETPipenelPandrelClient>& client)> removeClient;
    // The fetcher's last valid list (a dictionary), or null.
    std::function<kestros::qpc::qpc_object_t(NETPandrel* fetcher)> pandrelReply;
    // The process-wide fetcher's current list, or null (read for the fast-fail period).
    std::function<kestros::qpc::qpc_object_t()> copyReply;
};
void pipenel_set_pandrel_hooks(NETPipenelPandrelHooks hooks);
const NETPipenelPandrelHooks& pipenel_pandrel_hooks();
