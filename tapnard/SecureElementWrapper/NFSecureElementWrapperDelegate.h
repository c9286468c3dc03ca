#pragma once
// Told by the secure element wrapper when the secure element answers in restricted mode. The
// hardware manager is the delegate; it marks the secure element information and tells its clients.

namespace tapnard {

class NFSecureElementWrapper;

class NFSecureElementWrapperDelegate {
public:
    virtual ~NFSecureElementWrapperDelegate() = default;

    // Called on the thread of the command that got the answer, once per such answer.
    virtual void secureElementReturnedRestictedMode(NFSecureElementWrapper* wrapper) = 0;
};

}  // namespace tapnard
