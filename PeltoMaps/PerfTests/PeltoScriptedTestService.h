#pragma once

// The test runner's way into the running app: an entitled program asks for a named scripted test
// ({"request": "run", "test": name, "options": {...}}, answered {"accepted": bool}) or for the
// reports and marks kept so far ({"request": "reports"}, answered {"reports": [...]}), or for what
// the top page shows ({"request": "labels"}, answered {"page": class name, "title": its title,
// "labels": [texts]}: the texts of the page's labels that are on screen, top to bottom, left to right). Programs without
// the entitlement are refused: a test drives the map and writes files, and the screen's texts are
// the wearer's. Main queue.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/EntitledService.h"
#include "kestros/ui/Window.h"

namespace peltomaps {

inline constexpr char kPeltoScriptedTestServiceName[] = "com.quillon.peltomaps.namedtests";
inline constexpr char kPeltoScriptedTestServiceEntitlement[] = "com.quillon.peltomaps.namedtests";

// The page the wearer sees in a window: the top page of its root (through the chrome's navigation
// controller and anything presented over it), and the texts of its labels that are on screen.
struct PeltoVisiblePage {
    std::string page;
    std::string title;
    std::vector<std::string> labels;
};
PeltoVisiblePage PeltoVisiblePageOfWindow(const kestros::ui::WindowPtr& window);

class PeltoScriptedTestService : public std::enable_shared_from_this<PeltoScriptedTestService> {
public:
    using RunTest = std::function<bool(const std::string& name, const kestros::plist::Value& options)>;
    using Reports = std::function<std::vector<std::string>()>;
    using VisiblePage = std::function<PeltoVisiblePage()>;
    // Serves the name; without `reports` the application object's test reports are answered,
    // without `visiblePage` the key window's page.
    static std::shared_ptr<PeltoScriptedTestService> start(RunTest runTest, Reports reports = {},
                                                           VisiblePage visiblePage = {});
    bool isServing() const { return service_ && service_->isServing(); }
    size_t clientCount() const { return service_ ? service_->clientCount() : 0; }

private:
    void handle(const kestros::qpc::qpc_object_t& message, const kestros::qpc::qpc_connection_t& c);

    RunTest runTest_;
    Reports reports_;
    VisiblePage visiblePage_;
    std::shared_ptr<kestros::qpc::EntitledService> service_;
};

}  // namespace peltomaps
