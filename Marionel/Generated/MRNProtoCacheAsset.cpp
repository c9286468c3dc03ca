#include "Marionel/Generated/MRNProtoCacheAsset.h"

#include "Marionel/Generated/MRNProtoRuntimeImpl.h"

namespace marionel {

template class proto::Message<MRNProtoCacheAsset>;

}  // namespace marionel
