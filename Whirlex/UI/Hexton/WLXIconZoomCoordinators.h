#pragma once

// The coordinators the icon field's zoom borrows from the view it zooms into or out of: the clock
// (whose view it takes out of the tile for the zoom and gives back afterwards) or an application.

#include <cstdint>
#include <memory>

#include "kestros/ui/ViewController.h"

namespace whirlex {

// Zoom operations: 0 from the icon field into the other view, 1 back to the icon field.
class WLXIconZoomCoordinator {
public:
    virtual ~WLXIconZoomCoordinator() = default;
    // Before the zoom's first frame.
    virtual void prepareForZoom() = 0;
    // After the zoom, or when it is abandoned: everything borrowed goes back.
    virtual void cleanupAfterZoom() = 0;
};

class WLXIconZoomCoordinatorProvider {
public:
    virtual ~WLXIconZoomCoordinatorProvider() = default;
    virtual std::shared_ptr<WLXIconZoomCoordinator> zoomCoordinatorForZooming(uint32_t operation) = 0;
};

// What holds the clock and lends it (the tile).
class PKCClockContainerViewController {
public:
    virtual ~PKCClockContainerViewController() = default;
    virtual kestros::ui::ViewControllerPtr detachClock() = 0;
    virtual void restoreClock() = 0;
};

class WLXClockTileZoomCoordinator : public WLXIconZoomCoordinator,
                                    public std::enable_shared_from_this<WLXClockTileZoomCoordinator> {
public:
    WLXClockTileZoomCoordinator(kestros::ui::ViewControllerPtr clockViewController,
                                std::weak_ptr<PKCClockContainerViewController> tileNavigationController)
        : clock_(std::move(clockViewController)), tile_(std::move(tileNavigationController)) {}
    // Takes the clock's view out of the tile and tells the clock face that its zoom is lent.
    void prepareForZoom() override;
    void cleanupAfterZoom() override;
    bool isBorrowingClock() const { return borrowed_; }

private:
    kestros::ui::ViewControllerPtr clock_;
    std::weak_ptr<PKCClockContainerViewController> tile_;
    bool borrowed_ = false;
};

// An application's side of the zoom: the zoom animates the controller's own view.
class WLXAppIconZoomCoordinator : public WLXIconZoomCoordinator {
public:
    WLXAppIconZoomCoordinator(std::weak_ptr<kestros::ui::ViewController> applicationViewController, bool zoomingUp)
        : application_(std::move(applicationViewController)), up_(zoomingUp) {}
    void prepareForZoom() override {}
    void cleanupAfterZoom() override {}
    bool isZoomingUp() const { return up_; }
    std::shared_ptr<kestros::ui::ViewController> applicationViewController() const { return application_.lock(); }

private:
    std::weak_ptr<kestros::ui::ViewController> application_;
    bool up_;
};

}  // namespace whirlex
