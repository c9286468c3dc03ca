#pragma once

// The test runner's way into the running app: an entitled program asks for a named scripted test
// ({"request": "run", "test": name, "options": {...}}, answered {"accepted": bool}) or for the
// reports and marks kept so far ({"request": "reports"}, answered {"reports": [...]}). Programs
// without the entitlement are refused: a test drives the map and writes files. Main queue.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/EntitledService.h"

namespace peltomaps {

inline constexpr char kPeltoScriptedTestServiceName[] = "com.quillon.peltomaps.namedtests";
inline constexpr char kPeltoScriptedTestServiceEntitlement[] = "com.quillon.peltomaps.namedtests";

class PeltoScriptedTestService : public std::enable_shared_from_this<PeltoScriptedTestService> {
public:
    using RunTest = std::function<bool(const std::string& name, const kestros::plist::Value& options)>;
    using Reports = std::function<std::vector<std::string>()>;
    // Serves the name; without `reports` the application object's test reports are answered.
    static std::shared_ptr<PeltoScriptedTestService> start(RunTest runTest, Reports reports = {});
    bool isServing() const { return service_ && service_->isServing(); }
    size_t clientCount() const { return service_ ? service_->clientCount() : 0; }

private:
    void handle(const kestros::qpc::qpc_object_t& message, const kestros::qpc::qpc_connection_t& c);

    RunTest runTest_;
    Reports reports_;
    std::shared_ptr<kestros::qpc::EntitledService> service_;
};

}  // namespace peltomaps
