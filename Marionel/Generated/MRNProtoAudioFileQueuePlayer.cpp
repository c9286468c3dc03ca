#include "Marionel/Generated/MRNProtoAudioFileQueuePlayer.h"

#include "Marionel/Generated/MRNProtoRuntimeImpl.h"

namespace marionel {

template class proto::Message<MRNProtoAudioFileQueuePlayer>;

}  // namespace marionel
