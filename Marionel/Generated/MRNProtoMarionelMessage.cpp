#include "Marionel/Generated/MRNProtoMarionelMessage.h"

#include "Marionel/Generated/MRNProtoRuntimeImpl.h"

namespace marionel {

template class proto::Message<MRNProtoMarionelMessage>;

}  // namespace marionel
