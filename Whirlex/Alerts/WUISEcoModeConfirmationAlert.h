#pragma once

// The UI services' entry point for a power-reserve confirmation: whoever wants the wearer to
// confirm entering power reserve asks here with a style and a completion, and the confirmation
// manager the shell registered shows it and answers the completion at most once. Main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace whirlex {

// What the UI services ask of the confirmation manager that is registered with them.
class WUISEcoModeConfirmationAlertManager {
public:
    using Handler = std::function<void(bool shouldEnterEcoMode)>;
    virtual ~WUISEcoModeConfirmationAlertManager() = default;

    virtual uint32_t style() const = 0;
    virtual void setStyle(uint32_t style) = 0;
    virtual const Handler& handler() const = 0;
    virtual void setHandler(Handler handler) = 0;
    virtual void present() = 0;
    // Whether a confirmation is up already; a request made meanwhile does nothing.
    virtual bool isPresentingConfirmation() const = 0;
};

class WUISEcoModeConfirmationAlert {
public:
    using Handler = WUISEcoModeConfirmationAlertManager::Handler;

    static std::shared_ptr<WUISEcoModeConfirmationAlert> sharedInstance();

    // Held weakly: the manager belongs to whoever registered it.
    void setManager(std::weak_ptr<WUISEcoModeConfirmationAlertManager> manager);
    std::shared_ptr<WUISEcoModeConfirmationAlertManager> manager() const;

    // Has the manager show the confirmation in the style; the completion hears the wearer's answer.
    // False (and the completion is never called) when no manager is registered or a confirmation
    // is up already: that one answers its own requester.
    bool presentWithStyle(uint32_t style, Handler completion);

private:
    WUISEcoModeConfirmationAlert() = default;

    mutable std::mutex mutex_;
    std::weak_ptr<WUISEcoModeConfirmationAlertManager> manager_;
};

// The call a requester makes.
bool WUISPresentPowerReserveConfirmationAlertStyle(uint32_t style, WUISEcoModeConfirmationAlert::Handler completion);

}  // namespace whirlex
