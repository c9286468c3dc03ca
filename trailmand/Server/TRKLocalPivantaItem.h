#pragma once

// A local activity that a client registered with a kind that is not advertised: offered to the
// shell as it stands, its payload always at hand. The registering client is kept weakly.

#include <memory>

#include "trailmand/Server/TRKDedoZeduzedeAdvertisableItem.h"
#include "trailmand/Server/TRKPivantaItem.h"

namespace trailmand {

class TRKLocalPivantaItem : public TRKPivantaItem {
public:
    TRKLocalPivantaItem(std::optional<kestros::UUID> uuid, uint32_t type, std::optional<kestros::plist::Value> options,
                        const std::shared_ptr<TRKDedoZeduzedeItemClient>& originatingClient);

    std::string className() const override { return "TRKLocalPivantaItem"; }

    std::shared_ptr<TRKDedoZeduzedeItemClient> originatingClient() const { return originatingClient_.get().lock(); }

private:
    TRKProperty<std::weak_ptr<TRKDedoZeduzedeItemClient>> originatingClient_;
};

}  // namespace trailmand
