#include "Marionel/Generated/MRNProtoAudioFileQueuePlayerSetItems.h"

#include "Marionel/Generated/MRNProtoRuntimeImpl.h"

namespace marionel {

template class proto::Message<MRNProtoAudioFileQueuePlayerSetItems>;

}  // namespace marionel
