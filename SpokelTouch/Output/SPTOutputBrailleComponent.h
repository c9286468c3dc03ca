#pragma once

// The braille component (index 3 of the output manager's components): passes a braille action's
// text, type, alert timeout, language and line range to the braille manager. Braille actions are
// not waited for, so no completion is reported.

#include "SpokelTouch/Output/SPTOutputComponent.h"

namespace spokeltouch {

class SPTOutputBrailleComponent : public SPTOutputComponent {
public:
    static std::shared_ptr<SPTOutputBrailleComponent> create();
    void handleEvent(const SPTOutputEvent& event) override;

protected:
    std::string componentThreadName() const override { return "SPTOutputBrailleComponent"; }

private:
    void handlePerformAction(const SPTOutputEvent& event);
};

}  // namespace spokeltouch
