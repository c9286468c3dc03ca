#pragma once

// What the wearer asks of the workout from the in-session pages (the control page's buttons):
// the root controller, which owns the session, acts on it. Main thread only.

namespace stridelo {

class SRLSessionInfoViewController;

class SRLSessionUserActionDelegate {
public:
    virtual ~SRLSessionUserActionDelegate() = default;
    virtual void userInitiatedPausedInInfoViewController(SRLSessionInfoViewController& controller) = 0;
    virtual void userInitiatedResumeInInfoViewController(SRLSessionInfoViewController& controller) = 0;
    virtual void userInitiatedSessionEndInInfoViewController(SRLSessionInfoViewController& controller) = 0;
};

}  // namespace stridelo
