#pragma once

// Test support for the root chrome: a scripted wrist maps service on the in-process transport,
// a plain mode with or without the map, and a chrome on screen in a window.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PeltoMaps/Root/PeltoAlertSheetController.h"
#include "PeltoMaps/Root/PeltoAppChromeViewController.h"
#include "PeltoMaps/Root/PeltoMapsQPCInterface.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Window.h"

namespace peltomaps::testsupport {

// The phone's side of "com.quillon.peltomaps.qpc.Maps": records what the app sends.
struct FakeWristMapsService : PLMPeltoMapsQPCInterface {
    int registrations = 0;
    int dismissals = 0;
    std::vector<kestros::plist::Value> previews;
    std::string previewError;
    int64_t previewWarning = -1;
    void registerStateSnapshotProvider() override { ++registrations; }
    void dismissNavigationSafetyWarningWithCompletionHandler(std::function<void()> completion) override {
        ++dismissals;
        if (completion) completion();
    }
    // The guidance requests: a preview is recorded as a dictionary ("start" and "destination"
    // map-item storage data, "transportType" as sent, "startTime", "endTime", "routeContext").
    bool holdPreviews = false;
    std::vector<PreviewReply> heldPreviews;
    std::vector<std::string> requests;
    void previewDirectionsFromSource(Data source, Data destination, int64_t transportType,
                                     std::optional<double> startTime, std::optional<double> endTime, Data context,
                                     PreviewReply completion) override {
        std::vector<kestros::plist::Entry> entries;
        if (source) entries.push_back({"start", kestros::plist::Value::data(*source)});
        if (destination) entries.push_back({"destination", kestros::plist::Value::data(*destination)});
        entries.push_back({"transportType", kestros::plist::Value::integer(transportType)});
        if (startTime) entries.push_back({"startTime", kestros::plist::Value(*startTime)});
        if (endTime) entries.push_back({"endTime", kestros::plist::Value(*endTime)});
        if (context) entries.push_back({"routeContext", kestros::plist::Value::data(*context)});
        previews.push_back(kestros::plist::Value::dictionary(std::move(entries)));
        if (holdPreviews) {
            heldPreviews.push_back(std::move(completion));
            return;
        }
        answerPreview(completion);
    }
    void answerPreview(const PreviewReply& completion) {
        std::optional<kestros::Error> error;
        if (!previewError.empty()) error = kestros::Error("FakeWristMaps", 1, previewError);
        if (completion) completion(error, previewWarning >= 0 ? std::optional<int64_t>(previewWarning) : std::nullopt);
    }
    void startDirectionsToPreviewRouteWithCompletionHandler(Reply c) override { answer("start", c); }
    void clearPreviewRouteWithCompletionHandler(Reply c) override { answer("clear", c); }
    void stopDirectionsWithCompletionHandler(Reply c) override { answer("stop", c); }
    void pingWithTimeout(double, bool, Reply c) override { answer("ping", c); }
    void answer(const char* what, const Reply& c) {
        requests.push_back(what);
        if (c) c(std::nullopt);
    }
};

struct FakeServiceListener : kestros::qpc::ListenerDelegate {
    std::shared_ptr<FakeWristMapsService> service = std::make_shared<FakeWristMapsService>();
    std::vector<kestros::qpc::ObjectConnection::Ptr> accepted;
    bool shouldAcceptNewConnection(kestros::qpc::ObjectListener&, const kestros::qpc::ObjectConnection::Ptr& c) override {
        c->setExportedInterface(PLMPeltoMapsQPCInterfaceDescription());
        c->setExportedObject<PLMPeltoMapsQPCInterface>(service);
        c->setRemoteObjectInterface(PLMGadrelQPCDescription());
        accepted.push_back(c);
        c->resume();
        return true;
    }
};

// A mode with a page of its own, with or without the map; optional members scripted.
struct TestMode : PeltoAppChromeModeController {
    explicit TestMode(std::string name, bool map) : name(std::move(name)), showsMap(map) {}
    std::string name;
    bool showsMap;
    kestros::ui::ViewControllerPtr page;
    std::function<void(MapsActivity&, MapsActivityFidelity)> populate;
    std::optional<bool> edgeSwipe;
    std::optional<bool> continuation;
    ActionGroupPtr group;
    int statusBarTaps = 0;
    int menuWillAppear = 0;

    kestros::ui::ViewControllerPtr viewController() override {
        if (!page) {
            page = kestros::ui::ViewController::create();
            page->setTitle(name);
        }
        return page;
    }
    bool showsMapView() const override { return showsMap; }
    void becomeCurrentModeWithViews(MapsChromeViews&, bool, const std::optional<kestros::plist::Value>&,
                                    const ChromeModePtr&) override {}
    void resignCurrentModeAnimated(bool, const ChromeModePtr&) override {}
    void populateMapsActivity(MapsActivity& a, MapsActivityFidelity f) override {
        if (populate) populate(a, f);
    }
    bool implementsAllowsEdgeSwipePop() const override { return edgeSwipe.has_value(); }
    bool allowsEdgeSwipePop() override { return edgeSwipe.value_or(true); }
    bool shouldAllowActivityContinuation() override { return continuation.value_or(true); }
    ActionGroupPtr actionGroup() override { return group; }
    void statusBarWasTapped() override { ++statusBarTaps; }
    void actionControllerWillAppear() override { ++menuWillAppear; }
    std::string className() const override { return "TestMode"; }
};

// A chrome on screen, the service listening, the app in the foreground.
class ChromeTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // A new chrome in the window with these modes pushed (no animation), its map view loaded.
    std::shared_ptr<PeltoAppChromeViewController> makeChrome(const std::vector<ChromeModePtr>& modes = {});
    std::shared_ptr<TestMode> mapMode(const std::string& name) { return std::make_shared<TestMode>(name, true); }
    std::shared_ptr<TestMode> listMode(const std::string& name) { return std::make_shared<TestMode>(name, false); }
    // A finger tap in the window on the centre of the sheet's row for the action at index.
    void tapActionRow(PeltoAlertSheetController& sheet, size_t index);

    std::shared_ptr<FakeServiceListener> listenerDelegate = std::make_shared<FakeServiceListener>();
    kestros::qpc::ObjectListener::Ptr listener;
    std::shared_ptr<kestros::ui::Window> window;
    std::shared_ptr<PeltoAppChromeViewController> chrome;
};

// A place with a name at a coordinate, as the map service answers one.
kestros::maps::GeoMapItem place(uint64_t muid, const std::string& name, double lat, double lng);

}  // namespace peltomaps::testsupport
