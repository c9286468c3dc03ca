// A plug-in that registers its principal class, plus a plain function for look-up by name.

#include "kestros/base/ClassRegistry.h"
#include "plugins/Greeter.h"

namespace {

class TestGreeter final : public Greeter {
public:
    std::string greet(const std::string& name) const override { return "Hello, " + name; }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void kestros_bundle_register(kestros::ClassRegistry& registry) {
    registry.registerClass<TestGreeter>("TestGreeter");
}

extern "C" __attribute__((visibility("default"))) int kestros_test_answer() { return 42; }
