#include "Marionel/Generated/MRNProtoMarionelLKSObject.h"

#include "Marionel/Generated/MRNProtoRuntimeImpl.h"

namespace marionel {

template class proto::Message<MRNProtoMarionelLKSObject>;

}  // namespace marionel
