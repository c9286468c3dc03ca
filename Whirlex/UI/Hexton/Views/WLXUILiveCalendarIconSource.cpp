/*
 * Draws a calendar icon showing today's weekday and day of the month, and hands a new one to the
 * delegate when the time, day or locale changes. Each drawing works out its layout afresh from the
 * clock and the current locale, so no stale date is kept between images. The weekday's short name
 * comes from a system framework loaded at first use, or from the locale data if that framework or
 * its function can't be had.
 */
#include "Whirlex/UI/Hexton/Views/WLXUILiveCalendarIconSource.h"

#include <dlfcn.h>

#include <ctime>
#include <mutex>

#include "HandrosSystemShell/Workspace/HDRSHLUIApplication.h"
#include "kestros/bundle/Locale.h"
#include "kestros/log/Log.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/ImageContext.h"
#include "kestros/ui/SystemEvents.h"

namespace whirlex {

namespace ui = kestros::ui;

namespace {

using AbbreviationFunction = const char* (*)(int weekday);

// One record for the process. The handle stays open because the function pointer is valid only
// while the library is loaded.
struct SoftLink {
    bool tried = false;
    void* handle = nullptr;
    AbbreviationFunction function = nullptr;
};

SoftLink& softLink() {
    static SoftLink s;
    return s;
}

AbbreviationFunction abbreviationFunction() {
    SoftLink& s = softLink();
    if (!s.tried) {
        // Set before the attempt, so a failed load is logged once and not tried again for each
        // image.
        s.tried = true;
        auto path = kestros::root::path(WLXUILiveCalendarIconSource::kCalendarUIFrameworkPath);
        s.handle = ::dlopen(path.c_str(), RTLD_NOW);
        if (!s.handle) {
            KESTROS_LOG(kestros::log::kErr, "### Failed to Soft Linked: {}", path.string());
        } else {
            // If the symbol is missing this stays null, and callers fall back just as they do
            // after a failed load.
            s.function = reinterpret_cast<AbbreviationFunction>(::dlsym(s.handle, "CalStringAbbreviationForDayOfWeek"));
        }
    }
    return s.function;
}

// Made once each and kept for the life of the process.
const ui::Font& weekdayFont(const std::string& language) {
    static const ui::Font arabic = ui::Font::system(12, ui::FontWeight::Regular);
    static const ui::Font thai = ui::Font::system(11, ui::FontWeight::Regular);
    static const ui::Font other = ui::Font::system(8.5, ui::FontWeight::Medium);
    if (language == "ar") return arabic;
    if (language == "th") return thai;
    return other;
}

const ui::Font& dayFont() {
    // Proportional figures: the day's digits keep their own widths.
    static const ui::Font f = ui::Font::system(23, ui::FontWeight::Light);
    return f;
}

ui::Color systemRed() { return ui::Color::rgb(1, 0.231, 0.188); }

}  // namespace

std::shared_ptr<WLXUILiveCalendarIconSource> WLXUILiveCalendarIconSource::create() {
    auto s = std::shared_ptr<WLXUILiveCalendarIconSource>(new WLXUILiveCalendarIconSource());
    // The observers hold the source weakly; a strong capture would keep it alive through its own
    // registrations, and the destructor that removes them would not run.
    std::weak_ptr<WLXUILiveCalendarIconSource> weak = s;
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    // The shell application's significant time change (midnight, a clock or time-zone change), the
    // calendar's day change and the platform's current-locale change.
    for (const char* name : {kHDRSHLSignificantTimeChangeNotification, ui::kCalendarDayChangedNotification,
                             kHDRSHLCurrentLocaleDidChangePlatformNotification})
        s->observers_.push_back(center.addObserver(name, nullptr, [weak](const kestros::notify::Notification&) {
            if (auto self = weak.lock()) self->timeOrLocaleChanged();
        }));
    return s;
}

WLXUILiveCalendarIconSource::~WLXUILiveCalendarIconSource() {
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    for (auto t : observers_) center.removeObserver(t);
}

void WLXUILiveCalendarIconSource::timeOrLocaleChanged() {
    // Drawn and handed over at once, on the posting (main) thread.
    auto img = image();
    // The delegate is held weakly too, so a new image is simply dropped once it has gone.
    if (auto d = delegate_.lock()) d->calendarLiveImageSource(*this, img);
}

// Weekdays count from 0 for Sunday, as in tm_wday.
std::string WLXUILiveCalendarIconSource::weekdayAbbreviation(int weekday) {
    if (auto f = abbreviationFunction()) {
        const char* s = f(weekday);
        // A null from the framework becomes an empty name; the locale data is used only when there
        // is no function to ask.
        return s ? std::string(s) : std::string();
    }
    return kestros::bundle::abbreviatedWeekdayName(weekday, kestros::bundle::currentLocaleIdentifier());
}

void WLXUILiveCalendarIconSource::resetFrameworkForTests() {
    SoftLink& s = softLink();
    if (s.handle) ::dlclose(s.handle);
    // Clearing the whole record drops the function pointer, which dangles after dlclose, and lets
    // the next call load the framework again.
    s = SoftLink{};
}

WLXUILiveCalendarIconSource::Layout WLXUILiveCalendarIconSource::currentLayout() {
    std::time_t now = std::time_t(kestros::time::wallSeconds());
    std::tm local{};
    // Converts to the device's time zone into a local buffer; localtime() would share a static
    // one.
    localtime_r(&now, &local);
    std::string locale = kestros::bundle::currentLocaleIdentifier();
    Layout l;
    // The language alone picks the weekday's font, colour and height, while the full locale goes
    // into the digits of the day.
    l.language = kestros::bundle::languageCode(locale);
    l.weekdayBlack = l.language == "ja";
    l.weekdayTop = l.language == "ar" ? 13.6 : 11.6;
    // Taken from the same font that image() draws with, so the reported size can't drift from the
    // drawn one.
    l.weekdayFontSize = weekdayFont(l.language).size;
    l.weekday = weekdayAbbreviation(local.tm_wday);
    l.day = kestros::bundle::localizedInteger(local.tm_mday, locale);
    return l;
}

ui::ImagePtr WLXUILiveCalendarIconSource::image() const {
    Layout l = currentLayout();
    const ui::Font& wf = weekdayFont(l.language);
    const ui::Font& df = dayFont();
    ui::ImageContext ctx({40, 40}, false, 2);
    // The background has to come first, since it covers the full 40 by 40 canvas.
    ctx.fillRect({0, 0, 40, 40}, ui::Color::whiteColor());
    ctx.drawText(l.weekday, {0, l.weekdayTop, 40, ui::text::metrics(wf).lineHeight()}, wf,
                 l.weekdayBlack ? ui::Color::black() : systemRed(), ui::TextAlignment::Center);
    // Placed relative to the weekday, so the 2 points by which Arabic sits lower move both lines
    // together.
    ctx.drawText(l.day, {0, l.weekdayTop + 19.5, 40, ui::text::metrics(df).lineHeight()}, df, ui::Color::black(),
                 ui::TextAlignment::Center);
    return ctx.image();
}

}  // namespace whirlex
