#pragma once

// An activity that an app registered through the activity-client service. It stays bound to the
// app's client connection (held weakly): the client answers whether the activity may be
// advertised and whether it is dirty, and is asked to save it. Once the client is gone the item
// is never eligible, never dirty, and its update and resumed operations answer false.
//
// Its advertising bytes are computed once and kept until the web page changes; type, team and
// identifiers are set only before the item is first used.

#include <memory>
#include <optional>
#include <string>

#include "trailmand/Server/TRKAdvertisableItem.h"

namespace trailmand {

// What an advertisable item needs of the client connection that owns it. The activity-client
// service's connection object implements it.
class TRKDedoZeduzedeItemClient {
public:
    virtual ~TRKDedoZeduzedeItemClient() = default;
    virtual std::shared_ptr<TRKPivantaManager> manager() const = 0;
    virtual std::string teamID() const = 0;
    virtual long processIdentifier() const = 0;
    // The owning app's bundle identifier, none until it is known.
    virtual std::optional<std::string> bundleIdentifier() const { return std::nullopt; }
    virtual bool isEligibleToAdvertiseWithUUID(const kestros::UUID& uuid) = 0;
    virtual bool isEligibleToAlwaysAdvertiseWithUUID(const kestros::UUID& uuid) = 0;
    virtual bool isDirtyActivityWithUUID(const kestros::UUID& uuid) = 0;
    // Whether the handler will be called.
    virtual bool askSourceProcessToUpdateActivityWithUUID(const kestros::UUID& uuid, bool evenIfClean,
                                                         TRKItemCompletionHandler handler) = 0;
    virtual bool didResumeTrailmarkWithUUID(const kestros::UUID& uuid, TRKItemCompletionHandler handler) = 0;
};

class TRKDedoZeduzedeAdvertisableItem : public TRKAdvertisableItem {
public:
    // The client's manager and team; the client is kept weakly.
    TRKDedoZeduzedeAdvertisableItem(kestros::UUID uuid, const std::shared_ptr<TRKDedoZeduzedeItemClient>& client);

    std::string className() const override { return "TRKDedoZeduzedeAdvertisableItem"; }

    std::shared_ptr<TRKDedoZeduzedeItemClient> client() const { return client_.get().lock(); }
    void setClient(const std::shared_ptr<TRKDedoZeduzedeItemClient>& c) { client_.set(c); }

    // The same URL again keeps the cached bytes; another one drops them.
    void setWebpageURL(std::optional<std::string> url) override;
    std::optional<Bytes> advertisingBytes() const override;
    // The client says so and the activity has not expired (an expiry of exactly now still counts).
    bool eligibleToAdvertise() const override;
    bool eligibleToAlwaysAdvertise() const override;
    bool isDirty() const override;
    bool updateInformationFromSourceEvenIfClean(bool evenIfClean, TRKItemCompletionHandler handler) override;
    bool wasResumedOnAnotherDeviceWithCompletionHandler(TRKItemCompletionHandler handler) override;

private:
    // The hash kind and string of the item, as its kind and fields say.
    std::pair<int, std::optional<std::string>> hashInput() const;

    TRKProperty<std::weak_ptr<TRKDedoZeduzedeItemClient>> client_;
    // Under itemLock_.
    mutable std::optional<Bytes> advertisingBytesCache_;
};
using TRKDedoZeduzedeAdvertisableItemPtr = std::shared_ptr<TRKDedoZeduzedeAdvertisableItem>;

}  // namespace trailmand
