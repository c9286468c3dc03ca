#pragma once

// The test runner's way into a running application's named tests: the application serves
// "<bundle identifier>" + kNamedTestServiceSuffix on its main queue, and an entitled program (a
// process test, `kestrosctl app test`) asks
//   {"request": "run", "test": name (1-128 bytes), "options": dictionary (optional)}
//       -> {"accepted": bool}   the application object's runTest (its delegate's answer)
//   {"request": "reports"}
//       -> {"reports": [text]}  the application object's test reports and marks so far
// anything else is answered {"error": text}. Programs without kNamedTestServiceEntitlement are
// refused and logged: a test drives the app as the wearer would.

#include <memory>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::qpc {
class EntitledService;
}

namespace kestros::scene {

inline constexpr const char* kNamedTestServiceSuffix = ".named-tests";
inline constexpr const char* kNamedTestServiceEntitlement = "com.quillon.kestros.scene.named-tests";
inline constexpr size_t kMaxNamedTestNameBytes = 128;

// The service name of an application; empty for an identifier that cannot name one.
std::string namedTestServiceName(const std::string& bundleIdentifier);

// The most reports one "reports" answer carries: the latest ones.
inline constexpr size_t kMaxNamedTestReportsInAnswer = 256;

// One request as a runner sends it. A run's options are a dictionary (empty when none came).
struct NamedTestRequest {
    enum class Kind { Run, Reports };
    Kind kind = Kind::Reports;
    std::string test;
    plist::Value options = plist::Value::dictionary({});
};
// Anything else (not a dictionary, an unknown request, a run without a usable name, options that
// are not a dictionary) is an error whose description is the answer's text.
Result<NamedTestRequest> namedTestRequestFromPlist(const plist::Value& message);

class NamedTestService {
public:
    // Serves the application's name on the main queue; none when it cannot be served.
    static std::shared_ptr<NamedTestService> start(const std::string& bundleIdentifier);
    ~NamedTestService();
    bool isServing() const;

private:
    std::shared_ptr<qpc::EntitledService> service_;
};

}  // namespace kestros::scene
