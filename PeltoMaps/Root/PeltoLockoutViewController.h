#pragma once

// The screen the app shows instead of itself in the store demo program that may not use it: one
// centred line of white text on black, without the status bar.

#include <memory>
#include <string>

#include "kestros/ui/Label.h"
#include "kestros/ui/ViewController.h"

namespace peltomaps {

class PeltoLockoutViewController : public kestros::ui::ViewController {
public:
    static std::shared_ptr<PeltoLockoutViewController> create() {
        return kestros::ui::makeViewController<PeltoLockoutViewController>();
    }
    void viewDidLoad() override;
    bool prefersStatusBarHidden() const { return true; }
    const std::shared_ptr<kestros::ui::Label>& label() const { return label_; }
    std::string className() const override { return "PeltoLockoutViewController"; }

private:
    std::shared_ptr<kestros::ui::Label> label_;
};

}  // namespace peltomaps
