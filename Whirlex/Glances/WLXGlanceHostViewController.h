#pragma once

// The wrapper one requester shows a glance in. The glance's own view controller lives in at most
// one wrapper at a time (the glance host manager decides which); an invalidated wrapper gives it
// up for good.

#include <memory>
#include <string>

#include "Whirlex/Glances/WUISGlance.h"

namespace whirlex {

class WLXGlance;

class WLXGlanceHostViewController : public kestros::ui::ViewController {
public:
    static std::shared_ptr<WLXGlanceHostViewController> create(std::shared_ptr<WLXGlance> glance, std::string requester);

    // Installs the controller as its child (nil empties the wrapper). Ignored once invalidated.
    void setGlanceViewController(WUISGlanceServiceViewControllerPtr vc);
    WUISGlanceServiceViewControllerPtr glanceViewController() const { return glanceViewController_; }
    void invalidate();
    bool isInvalidated() const { return invalidated_; }
    const std::string& requester() const { return requester_; }
    std::shared_ptr<WLXGlance> glance() const { return glance_.lock(); }
    std::string className() const override { return "WLXGlanceHostViewController"; }

    WLXGlanceHostViewController(std::shared_ptr<WLXGlance> glance, std::string requester);

private:
    std::weak_ptr<WLXGlance> glance_;
    std::string requester_;
    WUISGlanceServiceViewControllerPtr glanceViewController_;
    bool invalidated_ = false;
};
using WLXGlanceHostViewControllerPtr = std::shared_ptr<WLXGlanceHostViewController>;

}  // namespace whirlex
