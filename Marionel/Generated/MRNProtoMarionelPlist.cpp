#include "Marionel/Generated/MRNProtoMarionelPlist.h"

#include "Marionel/Generated/MRNProtoRuntimeImpl.h"

namespace marionel {

template class proto::Message<MRNProtoMarionelPlist>;

}  // namespace marionel
