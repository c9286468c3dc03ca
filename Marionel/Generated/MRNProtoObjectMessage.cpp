#include "Marionel/Generated/MRNProtoObjectMessage.h"

#include "Marionel/Generated/MRNProtoRuntimeImpl.h"

namespace marionel {

template class proto::Message<MRNProtoObjectMessage>;

}  // namespace marionel
