#pragma once

// The interface of the daemon's administrative service, in the order of its declaration. The
// service has no call-back interface. UUIDs travel as their text; ping results as their
// dictionary (KRPingResults::dictionary()); an option's value as any property-list value.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/OptionalCodecs.h"

namespace trailmand {

using Bytes = std::vector<uint8_t>;

inline constexpr const char* kTRKAdministrativeServiceName = "com.quillon.basilane.lsdedozeduzedeadministration.qpc";
inline constexpr const char* kTRKAdministrativeEntitlement = "com.quillon.private.basilane.lstrailmand.admininterface";

struct TRKResumableActivitiesAdministrativeProtocol {
    using UUIDReply = std::function<void(std::optional<std::string>)>;
    using UUIDsReply = std::function<void(std::vector<std::string>)>;
    using TextReply = std::function<void(std::string)>;
    using PingResultsReply = std::function<void(std::optional<kestros::plist::Value>)>;

    virtual ~TRKResumableActivitiesAdministrativeProtocol() = default;
    virtual void doNOP(std::string text, std::function<void(std::string, std::optional<kestros::Error>)> reply) = 0;
    virtual void doSetDebugOption(std::string option, kestros::plist::Value value) = 0;
    virtual void doFindMatchingTrailmarkForString(std::optional<std::string> search, UUIDReply reply) = 0;
    virtual void doCopyAdvertisedUUID(UUIDReply reply) = 0;
    virtual void doCopyAllUUIDsOfType(uint32_t type, UUIDsReply reply) = 0;
    virtual void doCopyEnabledUUIDs(UUIDsReply reply) = 0;
    virtual void doCopyDebuggingInfo(std::optional<kestros::plist::Value> options,
                                     std::function<void(kestros::plist::Value)> reply) = 0;
    virtual void doCopyStatusString(std::optional<kestros::plist::Value> options, TextReply reply) = 0;
    virtual void doCopyDynamicUserActivitiesString(std::optional<kestros::plist::Value> options, TextReply reply) = 0;
    virtual void doTerminateServer() = 0;
    virtual void doGetCurrentAdvertisedItemUUID(UUIDReply reply) = 0;
    virtual void doInjectBTLE(std::optional<std::string> uuid, uint32_t type, std::optional<std::string> identifier,
                              std::optional<std::string> title, std::optional<Bytes> activityPayload,
                              std::optional<Bytes> frameworkPayload, double payloadDelay) = 0;
    virtual void doWillSaveDelegate(std::string uuid, std::function<void(std::optional<kestros::Error>)> reply) = 0;
    virtual void doBroadcastPing(PingResultsReply reply) = 0;
    virtual void startAdvertisingPingWithTimeInterval(double interval) = 0;
    virtual void stopAdvertisingPing() = 0;
    virtual void getCurrentPeersAndClear(bool clear, PingResultsReply reply) = 0;
};

// Made once and shared by the service and its clients.
std::shared_ptr<const kestros::qpc::Interface<TRKResumableActivitiesAdministrativeProtocol>>
TRKResumableActivitiesAdministrativeInterface();

}  // namespace trailmand
