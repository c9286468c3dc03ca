// Request to completion of a navigation that pushes, then pops, a view controller on the
// toolkit's navigation controller, through the handler's deferred transaction, the root
// handler's navigation-controller transaction and the toolkit's will/did-show callbacks; and one
// scroll event of the home tile.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "Whirlex/UI/TileNavigation/WLXNavigationController.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationRequest.h"
#include "Whirlex/UI/TileNavigation/WLXUITileNavigationController.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Window.h"
#include "kestros/root/Root.h"
#include "kestros/ui/NavigationController.h"

namespace {

using namespace whirlex;
using namespace kestros;

class Root : public WLXNavigationHandling,
             public WLXNavigationControllerDelegateForwarding,
             public ui::NavigationControllerDelegate,
             public std::enable_shared_from_this<Root> {
public:
    std::shared_ptr<ui::NavigationController> nav = ui::NavigationController::create(ui::ViewController::create());
    ui::ViewControllerPtr pushed = ui::ViewController::create();
    std::shared_ptr<WLXNavigationControllerEventDelegate> observer;

    bool canHandleNavigationRequest(const WLXNavigationRequestPtr&) override { return true; }
    scene::TransactionPtr transactionForHandlingNavigationRequest(const WLXNavigationRequestPtr& r) override {
        bool push = r->isLocation(WLXNavigationLocationApplication);
        auto t = std::make_shared<WLXNavigationControllerTransaction>(nav, [this, push](WLXNavigationControllerInterface& n) {
            if (push) n.pushViewController(pushed, false);
            else n.popViewController(false);
        });
        t->setNavigationEventSource(weak_from_this());
        return t;
    }
    bool addNavigationControllerObserver(const std::shared_ptr<WLXNavigationControllerEventDelegate>& o) override {
        observer = o;
        return true;
    }
    void removeNavigationControllerObserver(const std::shared_ptr<WLXNavigationControllerEventDelegate>&) override {
        observer = nullptr;
    }
    void willShowViewController(ui::NavigationController& n, const ui::ViewControllerPtr& vc, bool a) override {
        if (observer) observer->navigationControllerWillShowViewController(n, vc, a);
    }
    void didShowViewController(ui::NavigationController& n, const ui::ViewControllerPtr& vc, bool a) override {
        if (observer) observer->navigationControllerDidShowViewController(n, vc, a);
    }
};

void BM_RequestToCompletionPushThenPop(benchmark::State& state) {
    auto root = std::make_shared<Root>();
    (void)root->nav->view();
    root->nav->setDelegate(root);
    auto handler = WLXNavigationHandler::sharedInstance();
    handler->setRootHandler(root);
    auto push = WLXNavigationRequest::navigationRequest(WLXNavigationLocationApplication, false);
    auto pop = WLXNavigationRequest::navigationRequest(WLXNavigationLocationWhirlex, false);
    int completed = 0;
    for (auto _ : state) {
        for (auto& r : {push, pop}) {
            auto t = handler->transactionForHandlingNavigationRequest(r, [&](bool ok) { completed += ok; });
            t->begin();
        }
    }
    if (completed != 2 * int(state.iterations())) state.SkipWithError("a navigation did not complete");
    state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BM_RequestToCompletionPushThenPop);

// One scroll event of the home tile between the clock and the glances: blur, list, glances and
// clock visibility with their clock assertions, and the children told of the scroll.
void BM_TileDidScroll(benchmark::State& state) {
    // The tile writes its glance settings: into a root of its own, not the device's.
    std::string tmpl = (std::filesystem::temp_directory_path() / "wlx-tile-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        state.SkipWithError("no temporary root");
        return;
    }
    root::setRoot(tmpl);
    auto tile = WLXUITileNavigationController::create();
    auto window = ui::Window::create(ui::Screen::main().bounds());
    window->setRootViewController(tile);
    window->makeKeyAndVisible();
    double H = tile->pageHeight();
    auto& scroll = *tile->scrollView();
    int i = 0;
    for (auto _ : state) {
        // Offsets that move the clock's and the glances' shares without reaching a page.
        scroll.setContentOffset({0, H * (1.2 + 0.1 * (i++ % 5))}, false);
    }
    state.SetItemsProcessed(state.iterations());
    window->setHidden(true);
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
}
BENCHMARK(BM_TileDidScroll);

}  // namespace

BENCHMARK_MAIN();
