#pragma once
// The client of the coexistence service: registers the daemon as client kind 7, subscribes the
// application types whose preferred link it follows (400), reports their connections (401) and
// hands the service's link preference notifications (1300) to its owner. Everything runs on the
// client's own serial queue; the owner gets its calls there and moves them to its own queue.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Api.h"

// One entry of an application-type list; -1 (or empty) means not set.
struct IRatMessage {
    int32_t fAppType = -1;
    int32_t fLinkeType = -1;
    std::string fConnIdentifier;
    int32_t fDesiredLinkQoS = -1;
    int32_t fDesiredBandwidth = -1;
    int32_t fServiceStatus = -1;
    int32_t fHoAlgorithmType = -1;
    int32_t fServiceType = -1;
    int32_t fReasonCode = -1;
};
using IRatMessageList = std::vector<std::shared_ptr<const IRatMessage>>;

class DataiRatClientHandler {
public:
    virtual ~DataiRatClientHandler() = default;
    // The registration was just sent on a fresh (or re-established) connection.
    virtual void handleQPCRegistered() = 0;
    virtual void handleiRatPrefNotification(const IRatMessageList& list) = 0;
};

class DataiRatClient : public std::enable_shared_from_this<DataiRatClient> {
public:
    static constexpr const char* kServiceName = "com.quillon.Coexnet";
    static constexpr const char* kClientName = "com.quillon.irat.client";
    static constexpr uint64_t kRegisterMessage = 1;
    static constexpr uint64_t kSubscribeMessage = 400;
    static constexpr uint64_t kStatusMessage = 401;
    static constexpr uint64_t kPreferenceMessage = 1300;
    static constexpr uint64_t kClientKind = 7;

    // The handler is held weakly: a notification after its owner went is dropped.
    static std::shared_ptr<DataiRatClient> create(std::weak_ptr<DataiRatClientHandler> handler);
    ~DataiRatClient();

    void start();
    // Drops the connection and waits for it; never from the client's queue.
    void shutdown();
    void subscribeAppTypes(IRatMessageList list);
    void reportAppTypeStatus(IRatMessageList list);

    const kestros::dispatch::QueuePtr& getQueue() const { return queue_; }

    // The wire forms. A list message: {"kMessageId", "kMessageArgs": {"kCXOApplicationTypeList"}}.
    static kestros::qpc::qpc_object_t encodeListMessage(uint64_t id, const IRatMessageList& list);
    // The entries of a 1300 message; an entry that is not a dictionary or lacks one of its three
    // numbers is dropped (and counted in dropped).
    static IRatMessageList decodePreferenceList(const kestros::qpc::qpc_object_t& message, size_t* dropped = nullptr);

private:
    explicit DataiRatClient(std::weak_ptr<DataiRatClientHandler> handler);
    void start_sync();
    void shutdown_sync();
    void register_sync();
    void sendAppTypeListMsg_sync(uint64_t id, const IRatMessageList& list);
    void handleEvent_sync(const kestros::qpc::qpc_object_t& event);
    void handleMessage_sync(const kestros::qpc::qpc_object_t& message);
    void handleServerError_sync(const kestros::qpc::qpc_object_t& error);

    const std::weak_ptr<DataiRatClientHandler> handler_;
    const kestros::dispatch::QueuePtr queue_;
    kestros::qpc::qpc_connection_t connection_;
};
