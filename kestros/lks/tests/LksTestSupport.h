/*
 * Records what a service tells its delegate, so that a test can let the queues run and then
 * compare plain vectors. The callbacks append to a list or raise a counter, and the three
 * incoming-payload callbacks share one list, so the order of arrival is kept across payload kinds.
 * A test assigns the queue before it registers the delegate, because the on-queue flag is worked
 * out while the callback runs.
 */
#pragma once

#include <string>
#include <vector>

#include "kestros/lks/Fabric.h"
#include "kestros/lks/Service.h"

namespace kestros::lks::testing {

// A delegate that writes down every callback and the queue it came on.
struct RecordingDelegate : ServiceDelegate {
    // Only the payload member that matches kind is filled; the other two stay default-constructed.
    struct Incoming {
        PayloadKind kind;
        plist::Value message;
        plist::Bytes data;
        Protobuf protobuf;
        std::string fromID;
        MessageContext context;
        // Sampled inside the callback, since afterwards nothing tells which queue it ran on.
        bool onQueue = false;
    };
    struct Sent {
        std::string identifier;
        bool success;
        std::optional<Error> error;
    };
    dispatch::QueuePtr queue;
    std::vector<Incoming> incoming;
    std::vector<std::vector<Device>> deviceLists;
    std::vector<std::vector<Device>> nearbyLists;
    std::vector<Sent> sent;
    int spaceAvailable = 0;

    // Answers true when no queue was assigned, so the flag proves something only in tests that set
    // queue first.
    bool onQueue() const { return !queue || queue->isCurrent(); }
    void serviceAccountIncomingMessageFromIDContext(Service&, const Account&, const plist::Value& m,
                                                    const std::string& from, const MessageContext& c) override {
        incoming.push_back({PayloadKind::Message, m, {}, {}, from, c, onQueue()});
    }
    void serviceAccountIncomingDataFromIDContext(Service&, const Account&, const plist::Bytes& d,
                                                 const std::string& from, const MessageContext& c) override {
        incoming.push_back({PayloadKind::Data, {}, d, {}, from, c, onQueue()});
    }
    void serviceAccountIncomingUnhandledProtobufFromIDContext(Service&, const Account&, const Protobuf& p,
                                                              const std::string& from,
                                                              const MessageContext& c) override {
        incoming.push_back({PayloadKind::Protobuf, {}, {}, p, from, c, onQueue()});
    }
    void serviceDevicesChanged(Service&, const std::vector<Device>& d) override { deviceLists.push_back(d); }
    void serviceNearbyDevicesChanged(Service&, const std::vector<Device>& d) override { nearbyLists.push_back(d); }
    void serviceAccountIdentifierDidSendWithSuccessError(Service&, const Account&, const std::string& id, bool ok,
                                                         const std::optional<Error>& e) override {
        sent.push_back({id, ok, e});
    }
    void serviceSpaceDidBecomeAvailable(Service&) override { ++spaceAvailable; }
};

// The closing true marks the default paired device, which sends to LKSDefaultPairedDevice depend
// on.
inline DeviceRecord phoneRecord(std::string id = "PHONE-1", std::string account = "local-account") {
    return DeviceRecord{std::move(id), "Paired Phone", "Phone14,2", std::move(account), true};
}

}  // namespace kestros::lks::testing
