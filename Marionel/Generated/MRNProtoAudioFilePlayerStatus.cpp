#include "Marionel/Generated/MRNProtoAudioFilePlayerStatus.h"

#include "Marionel/Generated/MRNProtoRuntimeImpl.h"

namespace marionel {

template class proto::Message<MRNProtoAudioFilePlayerStatus>;

}  // namespace marionel
