#pragma once

// The short device identifier (at most 2 characters shown) with the device's serial number under
// it; both collapse to height 0 while hidden or without an identifier. Main thread.

#include <memory>
#include <string>

#include "kestros/ui/Label.h"
#include "kestros/ui/LayoutConstraint.h"
#include "kestros/ui/View.h"

namespace diagnostics {

class DADeviceIdentifierView : public kestros::ui::View {
public:
    static std::shared_ptr<DADeviceIdentifierView> create(const kestros::ui::Rect& frame = {});

    // Any thread: the work runs on the main queue.
    void setDeviceIdentifier(const std::string& identifier);
    const std::string& deviceIdentifier() const { return deviceIdentifier_; }
    void setHidden(bool hidden);
    void updateConstraints();
    void layoutSubviews() override;

    const std::shared_ptr<kestros::ui::Label>& identifierLabel() const { return identifierLabel_; }
    const std::shared_ptr<kestros::ui::Label>& serialNumberLabel() const { return serialNumberLabel_; }
    const kestros::ui::LayoutConstraintPtr& identifierLabelHeightConstraint() const { return identifierHeight_; }
    const kestros::ui::LayoutConstraintPtr& serialNumberLabelHeightConstraint() const { return serialHeight_; }
    std::string className() const override { return "DADeviceIdentifierView"; }

    // The identifier as shown: whole below 3 characters, else its first 2.
    static std::string shownIdentifier(const std::string& identifier);

protected:
    explicit DADeviceIdentifierView(const kestros::ui::Rect& frame) : View(frame) {}
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);

private:
    void setUp();
    void setHeights();

    std::string deviceIdentifier_;
    std::shared_ptr<kestros::ui::Label> identifierLabel_, serialNumberLabel_;
    kestros::ui::LayoutConstraintPtr identifierHeight_, serialHeight_;
    bool constraintsInstalled_ = false;
};

}  // namespace diagnostics
