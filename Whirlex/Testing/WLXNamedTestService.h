#pragma once

// The test runner's way into the running shell: an entitled program asks for a named test
// ({"request": "run", "test": name, "options": {...}}, answered {"accepted": bool}) or for the
// reports kept so far ({"request": "reports"}, answered {"reports": [...]}). Main queue.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestros/qpc/EntitledService.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Api.h"

namespace whirlex {

inline constexpr const char* kWLXNamedTestServiceName = "com.quillon.whirlex.namedtests";
inline constexpr const char* kWLXNamedTestServiceEntitlement = "com.quillon.whirlex.namedtests";

class WLXNamedTestService : public std::enable_shared_from_this<WLXNamedTestService> {
public:
    using RunTest = std::function<bool(const std::string& name, const kestros::plist::Value& options)>;
    using Reports = std::function<std::vector<std::string>()>;
    static std::shared_ptr<WLXNamedTestService> start(RunTest runTest, Reports reports);

private:
    void handle(const kestros::qpc::qpc_object_t& message, const kestros::qpc::qpc_connection_t& c);

    RunTest runTest_;
    Reports reports_;
    std::shared_ptr<kestros::qpc::EntitledService> service_;
};

}  // namespace whirlex
