#include "Marionel/Generated/MRNProtoCacheAssets.h"

#include "Marionel/Generated/MRNProtoRuntimeImpl.h"

namespace marionel {

template class proto::Message<MRNProtoCacheAssets>;

}  // namespace marionel
