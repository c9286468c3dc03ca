#include "Marionel/MarionelCommon/MRNLKSProtobuf.h"

#include "Marionel/Generated/MRNProtoMarionelLKSObject.h"
#include "Marionel/Generated/MRNProtoMarionelPlist.h"
#include "Marionel/MarionelCommon/MRNLogs.h"

namespace marionel {

namespace {
kestros::lks::Protobuf wrap(int32_t type, proto::Bytes objectData, const std::string& receiver) {
    MRNProtoMarionelLKSObject envelope;
    envelope.setType(type);
    envelope.setObjectData(std::move(objectData));
    envelope.setReceiver(receiver);
    return kestros::lks::Protobuf(envelope.data(), kMRNLKSProtobufType, false);
}
}  // namespace

kestros::lks::Protobuf MRNLKSProtobuf::cacheRequestWithProtoData(std::span<const uint8_t> cacheMessage,
                                                                 const std::string& identifier) {
    return wrap(kMRNLKSObjectTypeCacheMessage, proto::Bytes(cacheMessage.begin(), cacheMessage.end()), identifier);
}

std::optional<kestros::lks::Protobuf> MRNLKSProtobuf::protobufWithMRNPlist(const MRNProtoMarionelPlist* plist,
                                                                           const std::string& identifier) {
    if (!plist) {
        MRNLog(kMRNLogError, "{} : failed to setialize mrnList", __func__);
        return std::nullopt;
    }
    return wrap(kMRNLKSObjectTypePlist, plist->data(), identifier);
}

}  // namespace marionel
