#pragma once
// A stand-in for the coexistence service on "com.quillon.Coexnet": records every message its
// clients send (registration, subscriptions, status updates), answers nothing, and sends link
// preference notifications (1300) when told, to every client that registered. Its optional
// control service takes {"kCommand": "kNotify", "kEntries": [[app, link, reason], ...]},
// {"kCommand": "kReceived"} (replies {"kMessages": [...]}) and {"kCommand": "kDrop"} (closes
// every client connection, as a restart of the service would).
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Api.h"

class FakeCoexServer : public std::enable_shared_from_this<FakeCoexServer> {
public:
    using Entry = std::array<uint64_t, 3>;  // application type, link type, reason code

    // nullptr when the name is served elsewhere.
    static std::shared_ptr<FakeCoexServer> start(const std::string& name, const std::string& controlName = {});
    ~FakeCoexServer();
    void stop();

    std::vector<kestros::qpc::qpc_object_t> received() const;
    // The message ids received so far, in order.
    std::vector<uint64_t> receivedIds() const;
    size_t clientCount() const;
    // Sends 1300 with the entries to every registered client; a raw list goes as it is.
    void notify(const std::vector<Entry>& entries);
    void notifyRaw(const kestros::qpc::qpc_object_t& list);
    void dropClients();

private:
    FakeCoexServer() = default;
    void accept(const kestros::qpc::qpc_connection_t& peer);
    void handle(const kestros::qpc::qpc_connection_t& peer, const kestros::qpc::qpc_object_t& message);
    void handleControl(const kestros::qpc::qpc_object_t& message);

    kestros::dispatch::QueuePtr queue_;
    kestros::qpc::qpc_connection_t listener_;
    kestros::qpc::qpc_connection_t control_;
    mutable std::mutex mutex_;
    std::vector<kestros::qpc::qpc_object_t> received_;
    std::vector<kestros::qpc::qpc_connection_t> peers_;
    std::vector<kestros::qpc::qpc_connection_t> registered_;
};
