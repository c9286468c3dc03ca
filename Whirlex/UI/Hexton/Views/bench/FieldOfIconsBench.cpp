// The icon field's own per-frame work with 200 icons on the fish-eye layout: one layout pass
// (every icon's attributes, culling and applying), and one scroll frame (a drag step through the
// inertial updater into the content offset, then the layout pass it asks for).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "Whirlex/UI/Hexton/Layout/WLXUniformHexLayout.h"
#include "Whirlex/UI/Hexton/Layout/WLXWarpCacheWriter.h"
#include "Whirlex/UI/Hexton/Layout/WLXWarpedHexLayout.h"
#include "Whirlex/UI/Hexton/Models/WLXHexAppGraph.h"
#include "Whirlex/UI/Hexton/Views/WLXUIApplicationIconView.h"
#include "Whirlex/UI/Hexton/Views/WLXUIFieldOfIconsView.h"
#include "kestros/root/Root.h"
#include "kestros/ui/ImageContext.h"
#include "kestros/ui/Screen.h"

namespace {

using namespace whirlex;
using namespace kestros;

class BenchFactory : public WLXUIHexIconViewFactory {
public:
    BenchFactory() {
        ui::ImageContext ctx({40, 40}, false, 2);
        ctx.clipToOval({0, 0, 40, 40});
        ctx.fillRect({0, 0, 40, 40}, ui::Color::rgb(0.2, 0.5, 0.9));
        image_ = ctx.image();
    }
    float defaultPixelDiameter() override { return 40; }
    WLXUIIconViewPtr createIconViewWithBundleIdentifier(const std::string&) override {
        return WLXUIApplicationIconView::create(image_, true);
    }

private:
    ui::ImagePtr image_;
};

struct Field {
    std::shared_ptr<WLXHexAppGraph> graph = std::make_shared<WLXHexAppGraph>();
    std::shared_ptr<BenchFactory> factory = std::make_shared<BenchFactory>();
    std::shared_ptr<WLXUIFieldOfIconsView> view;

    explicit Field(int icons) {
        static const std::filesystem::path dir = [] {
            char tmpl[] = "/tmp/hexton-field-bench-XXXXXX";
            std::filesystem::path p = mkdtemp(tmpl);
            root::setRoot(p);
            (void)WLXWriteInstalledWarpCaches(root::path("/System/Library/Whirlex"));
            return p;
        }();
        static struct Remover {
            ~Remover() {
                std::error_code ec;
                std::filesystem::remove_all(dir, ec);
            }
        } remover;
        for (int i = 0; i < icons; ++i)
            graph->addNodeWithBundleIdentifier(i == 0 ? kWLXClockBundleIdentifier : "com.example.a" + std::to_string(i));
        view = WLXUIFieldOfIconsView::create(ui::Screen::main().bounds(), graph, factory,
                                             WLXFieldOfIconsOptionTap | WLXFieldOfIconsOptionLongPress);
        auto warped = std::make_shared<WLXWarpedHexLayout>(std::make_shared<WLXUniformHexLayout>(40));
        view->setLayout(warped, 0, false, WLXFieldOfIconsOptionTap | WLXFieldOfIconsOptionLongPress);
        view->layoutIfNeeded();
    }
};

void BM_FieldLayoutPass200(benchmark::State& state) {
    Field f(200);
    float x = 0;
    for (auto _ : state) {
        // A new offset each pass, so every icon moves and some cross the culling edge.
        f.view->setContentOffset({x, x * 0.5f});
        x = x > 120 ? -120 : x + 1.5f;
        f.view->layoutIfNeeded();
    }
}
BENCHMARK(BM_FieldLayoutPass200);

void BM_FieldScrollFrame200(benchmark::State& state) {
    Field f(200);
    auto updater = f.view->inertialUpdater();
    int step = 0;
    for (auto _ : state) {
        // Back and forth across the field, one finger step per frame.
        float dx = (step++ / 160) % 2 ? 1.5f : -1.5f;
        updater->addDragDelta({dx, 0.5});
        f.view->layoutIfNeeded();
    }
    updater->endUpdating();
}
BENCHMARK(BM_FieldScrollFrame200);

}  // namespace
