#include "Marionel/Generated/MRNCacheMessage.h"

namespace marionel {

using kestros::plist::Value;

MRNCacheAsset MRNCacheAsset::initWithName(std::string key, uint32_t size, uint32_t state, double accessDate) {
    return MRNCacheAsset{std::move(key), state, size, accessDate};
}

MRNProtoCacheAsset MRNCacheAsset::toProto() const {
    MRNProtoCacheAsset p;
    p.setKey(key);
    p.setState(state);
    p.setAccessDate(accessDate);
    p.setSize(uint64_t(size));
    return p;
}

MRNCacheAsset MRNCacheAsset::fromProto(const MRNProtoCacheAsset& p) {
    return MRNCacheAsset{p.key(), p.state(), uint32_t(p.size()), p.accessDate()};
}

MRNProtoCacheAssets MRNAssetCacheAssets::toProto() const {
    MRNProtoCacheAssets p;
    for (const auto& a : assets) p.addAsset(a.toProto());
    return p;
}

MRNAssetCacheAssets MRNAssetCacheAssets::fromProto(const MRNProtoCacheAssets& p) {
    MRNAssetCacheAssets out;
    for (const auto& a : p.assets()) out.addAsset(MRNCacheAsset::fromProto(a));
    return out;
}

MRNProtoCacheSyncData MRNAssetCacheSyncData::toProto() const {
    MRNProtoCacheSyncData p;
    p.setCacheIdentifier(cacheIdentifier);
    p.setPermanentCache(permanentCache.toProto());
    p.setTransientCache(transientCache.toProto());
    return p;
}

MRNAssetCacheSyncData MRNAssetCacheSyncData::fromProto(const MRNProtoCacheSyncData& p) {
    return MRNAssetCacheSyncData{MRNAssetCacheAssets::fromProto(p.permanentCache()),
                                 MRNAssetCacheAssets::fromProto(p.transientCache()), p.cacheIdentifier()};
}

MRNCacheMessage MRNCacheMessage::initWithDictionary(const Value& d) {
    MRNCacheMessage m;
    if (!d.isDictionary()) return m;
    if (const Value* v = d.get(kMRNCacheMessageTypeKey); v && v->isNumber()) m.messageType = int32_t(uint32_t(v->asUInt64()));
    if (const Value* v = d.get(kMRNCacheTypeKey); v && v->isNumber()) m.cacheType = uint32_t(v->asUInt64());
    if (auto v = d.getString(kMRNCacheAssetKeyKey)) m.assetKey = *v;
    if (const Value* v = d.get(kMRNCacheAssetDataKey); v && v->isData()) m.assetData = v->dataValue();
    if (auto v = d.getString(kMRNCacheIdentifierKey)) m.gadrelCacheIdentifier = *v;
    if (const Value* v = d.get(kMRNCacheErrorKey); v && v->isNumber()) m.error = uint32_t(v->asInt64());
    return m;
}

MRNProtoCacheMessage MRNCacheMessage::toProto() const {
    MRNProtoCacheMessage p;
    p.setMessageType(messageType);
    p.setCacheType(int32_t(cacheType));
    if (assetKey) p.setAssetKey(*assetKey);
    if (gadrelCacheIdentifier) p.setGadrelCacheIdentifier(*gadrelCacheIdentifier);
    if (assetData) p.setAssetData(*assetData);
    if (syncData) p.setSyncData(syncData->toProto());
    return p;
}

MRNCacheMessage MRNCacheMessage::fromProto(const MRNProtoCacheMessage& p) {
    MRNCacheMessage m;
    m.messageType = p.messageType();
    m.cacheType = uint32_t(p.cacheType());
    if (p.hasAssetKey()) m.assetKey = p.assetKey();
    if (p.hasGadrelCacheIdentifier()) m.gadrelCacheIdentifier = p.gadrelCacheIdentifier();
    if (p.hasAssetData()) m.assetData = p.assetData();
    if (p.hasSyncData()) m.syncData = MRNAssetCacheSyncData::fromProto(p.syncData());
    return m;
}

}  // namespace marionel
