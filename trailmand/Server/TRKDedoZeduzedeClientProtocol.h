#pragma once

// The interface apps call on the activity-client service, in the order of its declaration.
// UUIDs travel as their text; the activity record as a keyed archive of its own class.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestros/activity/TrailmarkInfo.h"
#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/OptionalCodecs.h"

namespace trailmand {

using TRKTrailmarkInfoPtr = std::shared_ptr<kestros::activity::KRTrailmarkInfo>;

struct TRKDedoZeduzedeClientProtocol {
    using ErrorReply = std::function<void(std::optional<kestros::Error>)>;
    virtual ~TRKDedoZeduzedeClientProtocol() = default;
    virtual void doInitializeWithClientVersion(
        int64_t version, std::optional<kestros::plist::Value> clientInfo,
        std::function<void(int64_t, std::optional<kestros::plist::Value>, std::optional<kestros::Error>)> reply) = 0;
    virtual void doRegisterTrailmarkInfo(TRKTrailmarkInfoPtr info, ErrorReply reply) = 0;
    virtual void doFetchTrailmarkInfoWithUUID(
        std::string uuid, std::function<void(std::optional<TRKTrailmarkInfoPtr>, std::optional<kestros::Error>)> reply) = 0;
    virtual void doUpdateTrailmarkInfo(TRKTrailmarkInfoPtr info, bool makeCurrent, ErrorReply reply) = 0;
    virtual void doUpdateTrailmarkWithUUID(std::optional<std::string> uuid, bool setActive) = 0;
    virtual void doDeleteTrailmarkWithUUID(std::string uuid) = 0;
    virtual void doAddDynamicTrailmark(std::string dynamicActivity, std::string appActivityType) = 0;
    virtual void doRemoveDynamicTrailmark(std::optional<std::string> dynamicActivity, std::string appActivityType) = 0;
    virtual void doMarkTrailmarkAsDirty(std::string uuid, bool forceImmediate, std::optional<std::string> webpageURL) = 0;
    virtual void doPinTrailmarkInfo(
        TRKTrailmarkInfoPtr info, std::function<void(std::optional<std::string>, std::optional<kestros::Error>)> reply) = 0;
    virtual void doGetCurrentTrailmarkInfo(
        std::function<void(std::optional<std::string>, std::optional<std::string>, std::optional<kestros::Error>)> reply) = 0;
    virtual void doGetCurrentDebugInfo() = 0;
};

std::shared_ptr<const kestros::qpc::Interface<TRKDedoZeduzedeClientProtocol>> TRKDedoZeduzedeClientInterface();

// What the daemon calls back on the app, in the order of its declaration.
struct TRKDedoZeduzedeClientResponseProtocol {
    virtual ~TRKDedoZeduzedeClientResponseProtocol() = default;
    virtual void askClientTrailmarkToSave(std::string uuid) = 0;
    // The app's current record of the activity, whether it saved it, and its error.
    virtual void askClientTrailmarkToSaveWithCompletion(
        std::string uuid,
        std::function<void(std::optional<TRKTrailmarkInfoPtr>, bool saved, std::optional<kestros::Error>)> reply) = 0;
    virtual void tellClientTrailmarkItWasResumed(std::string uuid) = 0;
};

std::shared_ptr<const kestros::qpc::Interface<TRKDedoZeduzedeClientResponseProtocol>> TRKDedoZeduzedeClientResponseInterface();

}  // namespace trailmand
