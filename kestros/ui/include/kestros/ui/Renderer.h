#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "kestros/ui/Color.h"
#include "kestros/ui/Surface.h"

namespace kestros::ui {

class View;

struct RenderOptions {
    // Pixels per point.
    double scale = 2;
    // Draw what is on screen now (running animations applied) rather than the model values.
    bool presentation = true;
    // The surface starts with this colour (transparent when unset).
    std::optional<Color> background{};
};

// Draws the view's tree into a surface of its bounds size: background colours, borders, alpha,
// transforms, clipping with corner radius, images and label text. Hidden layers below the root are
// skipped (the root itself is drawn, so that a window can be drawn before it is shown).
// Text is drawn in the faces of the font mapping table (kestros/ui/Font.h).
Result<Surface> renderView(const View& view, const RenderOptions& options = {});
// The visible windows, bottom to top, on a surface of the main screen's size (black behind).
Result<Surface> renderScreen(const RenderOptions& options = {});
Status renderViewToPNG(const View& view, const std::filesystem::path& path, const RenderOptions& options = {});

// Golden-image comparison: pixels match when every channel differs by at most tolerance (0-255).
struct GoldenComparison {
    bool matched = false;
    bool goldenMissing = false;
    int differingPixels = 0;
    int maxChannelDifference = 0;
    std::string message;  // says what differed and where the actual image went
};
// Compares actual with the PNG at golden. On a mismatch the actual image is written to
// actualPath. With the environment variable KESTROS_UPDATE_GOLDEN set, the golden is written
// from actual instead and the comparison passes.
GoldenComparison compareWithGolden(const Surface& actual, const std::filesystem::path& golden, int tolerance,
                                   const std::filesystem::path& actualPath, int allowedDifferingPixels = 0);

}  // namespace kestros::ui
