#pragma once

// Graphics surfaces as the render server draws into them, and the render server's main display.
// A surface is one block of pixel memory with rows of an aligned length (the bytes per row may be
// more than width x bytes per element), read and written only while it is locked. The display's
// content comes from whoever draws the screen in this process (the UI toolkit registers itself as
// the renderer); without one the display has nothing to capture.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "kestros/base/Error.h"

namespace kestros::device {

// "BGRA": byte 0 blue, 1 green, 2 red, 3 alpha.
inline constexpr uint32_t kGraphicsSurfacePixelFormatBGRA = 0x42475241;
// Rows start on this boundary.
inline constexpr size_t kGraphicsSurfaceRowAlignment = 64;
// Larger surfaces are refused.
inline constexpr uint32_t kGraphicsSurfaceMaxDimension = 8192;

inline constexpr const char* kGraphicsSurfaceErrorDomain = "kestros.device.surface";
enum GraphicsSurfaceError { kGraphicsSurfaceNotLocked = 1, kGraphicsSurfaceNoRenderer = 2, kGraphicsSurfaceLockMismatch = 3 };

// The platform's row length for a row of the given bytes: rounded up to the row alignment.
size_t alignedBytesPerRow(size_t bytes);

struct GraphicsSurfaceProperties {
    uint32_t width = 0;
    uint32_t height = 0;
    size_t bytesPerRow = 0;
    size_t allocSize = 0;
    uint32_t bytesPerElement = 4;
    uint32_t pixelFormat = kGraphicsSurfacePixelFormatBGRA;
};

class GraphicsSurface {
public:
    // None when the properties cannot describe the memory: a zero or too large size, rows shorter
    // than width x bytes per element, or an allocation smaller than bytes per row x height.
    static std::shared_ptr<GraphicsSurface> create(const GraphicsSurfaceProperties& properties);

    uint32_t width() const { return p_.width; }
    uint32_t height() const { return p_.height; }
    size_t bytesPerRow() const { return p_.bytesPerRow; }
    size_t allocSize() const { return p_.allocSize; }
    uint32_t bytesPerElement() const { return p_.bytesPerElement; }
    uint32_t pixelFormat() const { return p_.pixelFormat; }

    // Locks nest; an unlock must name the same mode as the lock it ends.
    Status lock(bool readOnly);
    Status unlock(bool readOnly);
    bool isLocked() const;
    // The memory while locked, else null. Written only under a write lock.
    uint8_t* baseAddress();
    const uint8_t* baseAddress() const;

    explicit GraphicsSurface(const GraphicsSurfaceProperties& properties);

private:
    GraphicsSurfaceProperties p_;
    std::vector<uint8_t> memory_;
    mutable std::mutex m_;
    std::vector<bool> locks_;  // the open locks, true for read-only
};

// The main display's size in pixels (width, height).
struct DisplayPixelSize {
    double width = 0;
    double height = 0;
};

// Draws the display's current content into a surface that is locked for writing.
using DisplayContentRenderer = std::function<Status(GraphicsSurface& surface)>;

// The renderer of this process's main display and its size; null clears it.
void setMainDisplayRenderer(DisplayContentRenderer renderer, DisplayPixelSize size);
DisplayPixelSize mainDisplayPixelSize();
// Errors: no renderer, or the surface is not locked for writing.
Status renderMainDisplayIntoSurface(GraphicsSurface& surface);

}  // namespace kestros::device
