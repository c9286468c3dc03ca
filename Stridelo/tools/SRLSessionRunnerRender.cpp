// stridelo-session --render DIR: pictures of the metric label views as the in-session pages show
// them, one PNG each, on the virtual clock: the app's golden scenes (InSession/SRLLabelViewScenes.h),
// under the names of its golden images.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "Stridelo/InSession/SRLLabelViewScenes.h"
#include "Stridelo/tools/SRLSessionRunner.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Font.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Window.h"

namespace stridelo::runner {

namespace ui = kestros::ui;

namespace {

void say(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Lets seconds pass on the main run loop in 50 ms steps, the queues' work done after each.
void runFor(double seconds) {
    const auto step = std::chrono::duration_cast<kestros::time::Duration>(std::chrono::milliseconds(50));
    // The 1e-9 margin keeps rounding in the summed 0.05 steps from adding a step: runFor(1.0)
    // makes 20 steps, and zero or negative seconds make none, leaving just the last drain.
    for (double passed = 0; passed < seconds - 1e-9; passed += 0.05) {
        const double before = kestros::time::absoluteTime();
        kestros::runloop::RunLoop::main()->runInMode(kestros::runloop::kDefaultMode, step);
        kestros::dispatch::drain();
        const double moved = kestros::time::absoluteTime() - before;
        // The run loop can return before the 50 ms are up. The rest is then added by hand, so a
        // pass that moved the clock 0.02 s is followed by an advance of 0.03 s and each step still
        // covers its full length.
        if (moved < 0.05 - 1e-9)
            kestros::dispatch::advance(
                std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(0.05 - moved)));
    }
    kestros::dispatch::drain();
}

}  // namespace

int renderLabelViews(const std::filesystem::path& directory) {
    // Checked before the clock and scheduler are swapped, so missing fonts end the run with status
    // 1 and no picture written.
    if (auto fonts = ui::text::checkFonts(); !fonts) {
        say("render: " + fonts.error().localizedDescription());
        return 1;
    }
    // The manual clock and scheduler are in place before the window and scenes exist, so time
    // passes for them only as runFor moves it.
    auto clock = std::make_shared<kestros::time::ManualClock>();
    kestros::time::setClock(clock);
    kestros::dispatch::useManualScheduler();
    kestros::bundle::setPreferredLanguages({"en"});
    ui::Screen::main().setVariant(ui::DeviceVariant::Regular);
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);

    int failures = 0;
    // A picture that can't be written is counted and the others are still attempted; one failure
    // is enough for exit status 1.
    auto write = [&](const ui::View& view, const std::string& name, bool presentation) {
        ui::RenderOptions options;
        options.presentation = presentation;
        options.background = ui::Color::black();
        const auto path = directory / name;
        if (auto s = ui::renderViewToPNG(view, path, options); !s) {
            say("render: " + name + ": " + s.error().localizedDescription());
            ++failures;
            return;
        }
        say("render: " + path.string());
    };

    auto window = ui::Window::create();
    window->setBackgroundColor(ui::Color::black());
    // runFor is handed over so that the scene builder can let virtual time pass between pictures.
    SRLBuildLabelViewScenes(window, runFor, [&](const SRLLabelViewScene& scene) {
        write(*scene.view, scene.goldenName, scene.presentation);
    });
    runFor(1.0);
    say(failures ? "render: failed" : "done");
    return failures ? 1 : 0;
}

}  // namespace stridelo::runner
