#pragma once

// The live calendar icon's image: today's weekday and day of the month, drawn again when the
// time jumps, the day changes or the locale changes. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/Image.h"

namespace whirlex {

class WLXUILiveCalendarIconSource;

class WLXUILiveCalendarIconSourceDelegate {
public:
    virtual ~WLXUILiveCalendarIconSourceDelegate() = default;
    virtual void calendarLiveImageSource(WLXUILiveCalendarIconSource& source, kestros::ui::ImagePtr image) = 0;
};

class WLXUILiveCalendarIconSource : public std::enable_shared_from_this<WLXUILiveCalendarIconSource> {
public:
    // Where the calendar UI framework lives (under the device root).
    static constexpr const char* kCalendarUIFrameworkPath =
        "/System/Library/PrivateFrameworks/PeltoCalendarUI.framework/PeltoCalendarUI";

    static std::shared_ptr<WLXUILiveCalendarIconSource> create();
    ~WLXUILiveCalendarIconSource();

    // The icon for now.
    kestros::ui::ImagePtr image() const;
    std::weak_ptr<WLXUILiveCalendarIconSourceDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<WLXUILiveCalendarIconSourceDelegate> d) { delegate_ = std::move(d); }

    // What the image is drawn from, for the tests and the field's diagnostics.
    struct Layout {
        std::string weekday;
        std::string day;
        std::string language;
        bool weekdayBlack = false;
        double weekdayTop = 0;
        double weekdayFontSize = 0;
    };
    static Layout currentLayout();

    // The abbreviated weekday name, 0 = Sunday: from the calendar UI framework, looked up once per
    // process; without it, the current locale's own abbreviation.
    static std::string weekdayAbbreviation(int weekday);
    // Tests: forget the framework look-up so that the next call tries again.
    static void resetFrameworkForTests();

private:
    WLXUILiveCalendarIconSource() = default;
    void timeOrLocaleChanged();

    std::weak_ptr<WLXUILiveCalendarIconSourceDelegate> delegate_;
    std::vector<kestros::notify::ObserverToken> observers_;
};

}  // namespace whirlex
