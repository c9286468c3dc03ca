#pragma once
// What the host card emulation manager asks of an applet it routes a reader's commands to.
#include <memory>
#include <optional>

#include "tapnard/SecureElementWrapper/NFCommandAPDU.h"
#include "tapnard/SecureElementWrapper/NFResponseAPDU.h"

namespace tapnard {

class NFHostCardEmulationManager;

class NFHostCardAppletInterface {
public:
    virtual ~NFHostCardAppletInterface() = default;
    // A SELECT from the reader: a response takes the selection, none declines it.
    virtual std::optional<NFResponseAPDU> handleSelect(const NFCommandAPDU& command) = 0;
    // Any other command while this applet is selected; none for a command that did not parse.
    virtual std::optional<NFResponseAPDU> handleAPDU(const std::optional<NFCommandAPDU>& command) = 0;
    // The selection ended: another SELECT came or the reader left.
    virtual void handleDeselect() = 0;
    // The manager that holds the applet (not owned), none once it is removed.
    virtual void setManager(std::weak_ptr<NFHostCardEmulationManager> /*manager*/) {}
    // Applets that care whether a payment session is ready answer true and hear the flag before
    // each SELECT offered to them.
    virtual bool respondsToSupportPayment() const { return false; }
    virtual void supportPayment(bool /*enabled*/) {}
};

}  // namespace tapnard
