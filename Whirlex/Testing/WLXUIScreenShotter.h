#pragma once

// Screenshots and the screen flash: a capture of the screen goes to the paired phone as a keyed
// archive {"t": 0 screenshot / 1 clock-face snapshot, "d": PNG} on
// "com.quillon.private.alvorn.screenshotter" (priority 200, one-day time-out); the flash is a white
// window at level 5000 that fades 0.1 s after the last flash. Main thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/lks/Service.h"
#include "kestros/ui/Color.h"
#include "kestros/ui/Window.h"

namespace whirlex {

inline constexpr double kWLXScreenFlashWindowLevel = 5000;
inline constexpr const char* kWLXScreenshotterServiceName = "com.quillon.private.alvorn.screenshotter";

class WLXUIScreenFlash : public std::enable_shared_from_this<WLXUIScreenFlash> {
public:
    static constexpr double kOrderOutDelay = 0.1;
    static constexpr double kFadeSeconds = 0.5;
    static std::shared_ptr<WLXUIScreenFlash> mainScreenFlasher();

    void flashWhite() { flashColor(kestros::ui::Color::whiteColor()); }
    void flashColor(kestros::ui::Color color);
    kestros::ui::WindowPtr flashWindow() const { return window_; }
    bool windowVisible() const { return visible_; }
    std::optional<kestros::ui::Color> flashViewColor() const;

private:
    void orderWindowFront(kestros::ui::Color color);
    void scheduleOrderOut();
    void orderWindowOut();
    void tearDown();
    kestros::ui::WindowPtr window_;
    kestros::ui::ViewPtr view_;
    bool visible_ = false;
    uint64_t orderOutGeneration_ = 0;
    uint64_t flashGeneration_ = 0;
};

class WLXUIScreenShotter {
public:
    static std::shared_ptr<WLXUIScreenShotter> sharedInstance();

    // False when the capture failed (nothing is played, flashed or sent then).
    bool saveScreenshot(bool showFlash);
    // The picture at the clock-face kit's path of the active face's snapshot; a file that is
    // missing, too big or no PNG is sent as absent (empty PNG data).
    void saveWatchFaceSnapshot();

    // The system sounds played, for the record.
    const std::vector<int>& playedSounds() const { return sounds_; }

private:
    void sendImage(const std::vector<uint8_t>& png, uint64_t type);
    kestros::lks::ServicePtr service_;
    std::vector<int> sounds_;
};

}  // namespace whirlex
