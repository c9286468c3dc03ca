#include "Marionel/Generated/MRNProtoAudioFilePlayerMessage.h"

#include "Marionel/Generated/MRNProtoRuntimeImpl.h"

namespace marionel {

template class proto::Message<MRNProtoAudioFilePlayerMessage>;

}  // namespace marionel
