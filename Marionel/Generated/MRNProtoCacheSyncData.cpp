#include "Marionel/Generated/MRNProtoCacheSyncData.h"

#include "Marionel/Generated/MRNProtoRuntimeImpl.h"

namespace marionel {

template class proto::Message<MRNProtoCacheSyncData>;

}  // namespace marionel
