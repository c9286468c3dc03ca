#include "Marionel/Generated/MRNProtoAudioFilePlayerAsset.h"

#include "Marionel/Generated/MRNProtoRuntimeImpl.h"

namespace marionel {

template class proto::Message<MRNProtoAudioFilePlayerAsset>;

}  // namespace marionel
