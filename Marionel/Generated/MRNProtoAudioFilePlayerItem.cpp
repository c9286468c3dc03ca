#include "Marionel/Generated/MRNProtoAudioFilePlayerItem.h"

#include "Marionel/Generated/MRNProtoRuntimeImpl.h"

namespace marionel {

template class proto::Message<MRNProtoAudioFilePlayerItem>;

}  // namespace marionel
