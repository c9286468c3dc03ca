#include "trailmand/Server/TRKLocalPivantaItem.h"

namespace trailmand {

TRKLocalPivantaItem::TRKLocalPivantaItem(std::optional<kestros::UUID> uuid, uint32_t type,
                                         std::optional<kestros::plist::Value> options,
                                         const std::shared_ptr<TRKDedoZeduzedeItemClient>& originatingClient)
    : TRKPivantaItem(uuid, type, std::move(options)), originatingClient_(originatingClient) {}

}  // namespace trailmand
