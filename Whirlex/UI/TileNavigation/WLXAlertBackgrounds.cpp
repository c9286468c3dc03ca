#include "Whirlex/UI/TileNavigation/WLXAlertBackgrounds.h"

#include <mutex>

#include "Whirlex/UI/TileNavigation/WLXNavigationRequest.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Screen.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {

using namespace kestros;

namespace {
std::mutex& slotMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::shared_ptr<WLXPINavigationHandler>& handlerSlot() {
    static auto* h = new std::shared_ptr<WLXPINavigationHandler>;
    return *h;
}
}  // namespace

bool WLXAlertBackgroundProvider::deviceOrientationInverted() {
    return wlx::WLXSDeviceOrientation::sharedDeviceOrientation().isInverted();
}

std::shared_ptr<WLXAlertBackgroundProvider> WLXAlertBackgroundProvider::backgroundProviderWithScreen(ui::Screen& screen) {
    return std::make_shared<WLXScreenBackgroundProvider>(screen);
}

std::shared_ptr<WLXAlertBackgroundProvider> WLXAlertBackgroundProvider::backgroundProviderWithWindows(
    const std::vector<ui::WindowPtr>& windows) {
    return WLXContextsBackgroundProvider::backgroundProviderWithWindows(windows);
}

ui::ImagePtr WLXImageFromCapturedSurface(std::optional<ui::Surface> s, bool allowRotation) {
    if (!s || s->width <= 0 || s->height <= 0 || s->pixels.size() != size_t(s->width) * size_t(s->height)) return nullptr;
    if (allowRotation && WLXAlertBackgroundProvider::deviceOrientationInverted()) {
        ui::Surface r = ui::Surface::make(s->width, s->height);
        for (int y = 0; y < s->height; ++y)
            for (int x = 0; x < s->width; ++x)
                r.pixels[size_t(y) * size_t(r.width) + size_t(x)] = s->at(s->width - 1 - x, s->height - 1 - y);
        s = std::move(r);
    }
    return ui::Image::fromSurface(std::move(*s), ui::Screen::main().scale());
}

ui::ImagePtr WLXScreenBackgroundProvider::image() {
    if (!captured_) {
        captured_ = true;
        auto s = ui::renderScreen();
        image_ = WLXImageFromCapturedSurface(s ? std::optional(std::move(*s)) : std::nullopt, true);
    }
    return image_;
}

ui::ViewPtr WLXScreenBackgroundProvider::view() {
    // The screen as it is now, without waiting for pending updates.
    if (!view_) {
        ui::RenderOptions o;
        o.presentation = true;
        auto s = ui::renderScreen(o);
        view_ = ui::ImageView::create(s ? ui::Image::fromSurface(std::move(*s), o.scale) : nullptr);
    }
    return view_;
}

WLXContextsBackgroundProvider::WLXContextsBackgroundProvider(const uint32_t* contextIDs, uint32_t count) {
    if (!contextIDs || count == 0) return;
    count_ = count;
    contextIDs_ = std::make_unique<uint32_t[]>(count);
    std::copy(contextIDs, contextIDs + count, contextIDs_.get());
}

std::shared_ptr<WLXContextsBackgroundProvider> WLXContextsBackgroundProvider::backgroundProviderWithWindows(
    const std::vector<ui::WindowPtr>& windows) {
    std::vector<uint32_t> ids;
    for (auto& w : windows)
        if (w) ids.push_back(w->contextID());
    return std::make_shared<WLXContextsBackgroundProvider>(ids.data(), uint32_t(ids.size()));
}

ui::ImagePtr WLXContextsBackgroundProvider::image() {
    if (captured_) return image_;
    captured_ = true;
    auto bounds = ui::Screen::main().bounds();
    double scale = ui::Screen::main().scale();
    auto out = ui::Surface::make(int(bounds.size.width * scale), int(bounds.size.height * scale), 0xFF000000u);
    bool any = false;
    for (uint32_t i = 0; i < count_; ++i) {
        auto win = ui::Window::windowWithContextID(contextIDs_[i]);
        if (!win) continue;
        ui::RenderOptions o;
        o.scale = scale;
        auto s = ui::renderView(*win, o);
        if (!s) continue;
        any = true;
        // Source-over, both premultiplied.
        int ox = int(win->frame().origin.x * scale), oy = int(win->frame().origin.y * scale);
        for (int y = 0; y < s->height; ++y)
            for (int x = 0; x < s->width; ++x) {
                int dx = x + ox, dy = y + oy;
                if (dx < 0 || dy < 0 || dx >= out.width || dy >= out.height) continue;
                uint32_t src = s->at(x, y), &dst = out.pixels[size_t(dy) * size_t(out.width) + size_t(dx)];
                uint32_t a = src >> 24, res = 0;
                for (int c = 0; c < 32; c += 8)
                    res |= std::min<uint32_t>(255, ((src >> c) & 0xFF) + ((dst >> c) & 0xFF) * (255 - a) / 255) << c;
                dst = res;
            }
    }
    image_ = any ? WLXImageFromCapturedSurface(std::move(out), false) : nullptr;
    return image_;
}

ui::ViewPtr WLXContextsBackgroundProvider::view() {
    if (!view_) view_ = ui::ImageView::create(image());
    return view_;
}

void WLXPISetNavigationHandler(std::shared_ptr<WLXPINavigationHandler> handler) {
    std::lock_guard l(slotMutex());
    handlerSlot() = std::move(handler);
}

std::shared_ptr<WLXPINavigationHandler> WLXPICurrentNavigationHandler() {
    std::lock_guard l(slotMutex());
    return handlerSlot();
}

void WLXPluginNavigationService::navigateToClockAnimated(bool animated) {
    WLXNavigationHandler::sharedInstance()->handleNavigationRequest(
        WLXNavigationRequest::navigationRequest(WLXNavigationLocationClockFace, animated));
}

}  // namespace whirlex
