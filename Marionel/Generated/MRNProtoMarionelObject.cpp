#include "Marionel/Generated/MRNProtoMarionelObject.h"

#include "Marionel/Generated/MRNProtoRuntimeImpl.h"

namespace marionel {

template class proto::Message<MRNProtoMarionelObject>;

}  // namespace marionel
