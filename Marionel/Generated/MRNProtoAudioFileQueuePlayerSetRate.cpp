#include "Marionel/Generated/MRNProtoAudioFileQueuePlayerSetRate.h"

#include "Marionel/Generated/MRNProtoRuntimeImpl.h"

namespace marionel {

template class proto::Message<MRNProtoAudioFileQueuePlayerSetRate>;

}  // namespace marionel
