#include "Marionel/Generated/MRNProtoAudioFilePlayerAssetUpdateMetaData.h"

#include "Marionel/Generated/MRNProtoRuntimeImpl.h"

namespace marionel {

template class proto::Message<MRNProtoAudioFilePlayerAssetUpdateMetaData>;

}  // namespace marionel
