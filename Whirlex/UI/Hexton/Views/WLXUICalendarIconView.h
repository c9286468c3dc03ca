#pragma once

// The calendar's icon: an application icon whose image is the live calendar image, cropped to a
// circle and replaced whenever the source draws a new one.

#include <memory>

#include "Whirlex/UI/Hexton/Views/WLXUIApplicationIconView.h"
#include "Whirlex/UI/Hexton/Views/WLXUILiveCalendarIconSource.h"

namespace whirlex {

class WLXUICalendarIconView : public WLXUIApplicationIconView, public WLXUILiveCalendarIconSourceDelegate {
public:
    static std::shared_ptr<WLXUICalendarIconView> create();
    void calendarLiveImageSource(WLXUILiveCalendarIconSource& source, kestros::ui::ImagePtr image) override;
    const std::shared_ptr<WLXUILiveCalendarIconSource>& iconSource() const { return iconSource_; }
    std::string className() const override { return "WLXUICalendarIconView"; }

protected:
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);
    explicit WLXUICalendarIconView(const kestros::ui::Rect& frame) : WLXUIApplicationIconView(frame) {}

private:
    std::shared_ptr<WLXUILiveCalendarIconSource> iconSource_;
};

}  // namespace whirlex
