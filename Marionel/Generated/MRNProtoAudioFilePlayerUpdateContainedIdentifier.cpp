#include "Marionel/Generated/MRNProtoAudioFilePlayerUpdateContainedIdentifier.h"

#include "Marionel/Generated/MRNProtoRuntimeImpl.h"

namespace marionel {

template class proto::Message<MRNProtoAudioFilePlayerUpdateContainedIdentifier>;

}  // namespace marionel
