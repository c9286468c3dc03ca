#pragma once
// The MMS controller (registered by the messaging stack; none until then) and the WAP-push entry
// of the message centre.
#include <cstdint>
#include <memory>
#include <vector>

namespace mms {
class Controller {
public:
    virtual ~Controller();
    // The registered controller or none; never creates one.
    static std::shared_ptr<Controller> getShared();
    static void setShared(std::shared_ptr<Controller> controller);
};
}  // namespace mms

class MessageCenterModel {
public:
    // True when the push was an MMS notification indication (message type 130) and the retrieval
    // was started; false for other or undecodable pushes (logged).
    static bool handleWapPush(const std::shared_ptr<mms::Controller>& controller, const std::vector<uint8_t>& push,
                              int32_t value);
};
