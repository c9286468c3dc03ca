#include "kestros/device/GraphicsSurface.h"

#include "kestros/base/Singleton.h"

namespace kestros::device {

namespace {

struct Display {
    std::mutex m;
    DisplayContentRenderer renderer;
    DisplayPixelSize size;
};
Display& display() {
    static auto* d = [] {
        auto* made = new Display;
        registerSingletonReset([made] {
            std::lock_guard l(made->m);
            made->renderer = nullptr;
            made->size = {};
        });
        return made;
    }();
    return *d;
}

Error surfaceError(int code, std::string text) { return Error(kGraphicsSurfaceErrorDomain, code, std::move(text)); }

}  // namespace

size_t alignedBytesPerRow(size_t bytes) {
    return (bytes + kGraphicsSurfaceRowAlignment - 1) / kGraphicsSurfaceRowAlignment * kGraphicsSurfaceRowAlignment;
}

std::shared_ptr<GraphicsSurface> GraphicsSurface::create(const GraphicsSurfaceProperties& p) {
    if (p.width == 0 || p.height == 0 || p.bytesPerElement == 0) return nullptr;
    if (p.width > kGraphicsSurfaceMaxDimension || p.height > kGraphicsSurfaceMaxDimension) return nullptr;
    if (p.bytesPerRow < size_t(p.width) * p.bytesPerElement) return nullptr;
    if (p.allocSize < p.bytesPerRow * p.height) return nullptr;
    return std::make_shared<GraphicsSurface>(p);
}

GraphicsSurface::GraphicsSurface(const GraphicsSurfaceProperties& properties)
    : p_(properties), memory_(properties.allocSize, 0) {}

Status GraphicsSurface::lock(bool readOnly) {
    std::lock_guard l(m_);
    locks_.push_back(readOnly);
    return {};
}

Status GraphicsSurface::unlock(bool readOnly) {
    std::lock_guard l(m_);
    if (locks_.empty()) return surfaceError(kGraphicsSurfaceNotLocked, "the surface is not locked");
    if (locks_.back() != readOnly) return surfaceError(kGraphicsSurfaceLockMismatch, "unlock does not match the lock");
    locks_.pop_back();
    return {};
}

bool GraphicsSurface::isLocked() const {
    std::lock_guard l(m_);
    return !locks_.empty();
}

uint8_t* GraphicsSurface::baseAddress() { return isLocked() ? memory_.data() : nullptr; }
const uint8_t* GraphicsSurface::baseAddress() const { return isLocked() ? memory_.data() : nullptr; }

void setMainDisplayRenderer(DisplayContentRenderer renderer, DisplayPixelSize size) {
    std::lock_guard l(display().m);
    display().renderer = std::move(renderer);
    display().size = display().renderer ? size : DisplayPixelSize{};
}

DisplayPixelSize mainDisplayPixelSize() {
    std::lock_guard l(display().m);
    return display().size;
}

Status renderMainDisplayIntoSurface(GraphicsSurface& surface) {
    DisplayContentRenderer renderer;
    {
        std::lock_guard l(display().m);
        renderer = display().renderer;
    }
    if (!renderer) return surfaceError(kGraphicsSurfaceNoRenderer, "the display has no renderer");
    if (!surface.baseAddress()) return surfaceError(kGraphicsSurfaceNotLocked, "the surface is not locked");
    return renderer(surface);
}

}  // namespace kestros::device
