#pragma once

// The top block of the root screen: the spinner, the status text under it and the check mark in
// the spinner's place (one of the two shows at a time). Main thread.

#include <memory>

#include "PeltoDiagnostics/Views/DACheckAnimationView.h"
#include "PeltoDiagnostics/Views/MRNProgressIndicatorView.h"
#include "PeltoDiagnostics/Views/PLGLabel.h"
#include "kestros/ui/View.h"

namespace diagnostics {

class PLGMainView : public kestros::ui::View {
public:
    static std::shared_ptr<PLGMainView> create(const kestros::ui::Rect& frame = {});

    const std::shared_ptr<MRNProgressIndicatorView>& progressActivityView() const { return progress_; }
    const std::shared_ptr<PLGLabel>& statusLabel() const { return statusLabel_; }
    const std::shared_ptr<DACheckAnimationView>& checkAnimationView() const { return check_; }
    double statusLabelHeight() const;
    // Installs the constraints (once) and lays them out at the next pass.
    void updateConstraints();
    void layoutSubviews() override;
    std::string className() const override { return "PLGMainView"; }

protected:
    explicit PLGMainView(const kestros::ui::Rect& frame) : View(frame) {}
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);

private:
    void setUp();

    std::shared_ptr<MRNProgressIndicatorView> progress_;
    std::shared_ptr<PLGLabel> statusLabel_;
    std::shared_ptr<DACheckAnimationView> check_;
    bool constraintsInstalled_ = false;
};

}  // namespace diagnostics
