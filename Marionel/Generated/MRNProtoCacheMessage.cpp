#include "Marionel/Generated/MRNProtoCacheMessage.h"

#include "Marionel/Generated/MRNProtoRuntimeImpl.h"

namespace marionel {

template class proto::Message<MRNProtoCacheMessage>;

}  // namespace marionel
