#pragma once

// Mode pages whose empty parts let touches through to a view underneath (the map): a touch that
// would land on the page's own root view goes to the view its delegate names instead.

#include <memory>

#include "kestros/ui/View.h"
#include "kestros/ui/ViewController.h"

namespace peltomaps {

class PassThroughViewDelegate {
public:
    virtual ~PassThroughViewDelegate() = default;
    // The view that takes the touches falling on the pass-through view's empty area.
    virtual kestros::ui::ViewPtr passThroughView() = 0;
};

class PassThroughView : public kestros::ui::View {
public:
    static std::shared_ptr<PassThroughView> create(const kestros::ui::Rect& frame = {});

    std::shared_ptr<PassThroughViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<PassThroughViewDelegate> d) { delegate_ = std::move(d); }

    // The base hit test; a hit on this view itself goes to the delegate's view when it names one.
    kestros::ui::ViewPtr hitTest(kestros::ui::Point p) override;
    std::string className() const override { return "PassThroughView"; }

protected:
    explicit PassThroughView(const kestros::ui::Rect& frame) : View(frame) {}

private:
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);
    std::weak_ptr<PassThroughViewDelegate> delegate_;
};

class PassThroughViewControllerDelegate {
public:
    virtual ~PassThroughViewControllerDelegate() = default;
    virtual kestros::ui::ViewPtr passThroughView() = 0;
};

// Its root view is a PassThroughView whose delegate is the controller; the controller asks its
// own delegate (the page's mode, which answers the chrome's map view).
class PassThroughViewController : public kestros::ui::ViewController, public PassThroughViewDelegate {
public:
    static std::shared_ptr<PassThroughViewController> create();

    std::shared_ptr<PassThroughViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<PassThroughViewControllerDelegate> d) { delegate_ = std::move(d); }

    void loadView() override;
    kestros::ui::ViewPtr passThroughView() override;
    std::string className() const override { return "PassThroughViewController"; }

    PassThroughViewController() = default;

private:
    std::weak_ptr<PassThroughViewControllerDelegate> delegate_;
};
using PassThroughViewControllerPtr = std::shared_ptr<PassThroughViewController>;

}  // namespace peltomaps
