// A plug-in whose principal class leaves a mark in the device root when the shell creates it.

#include <cstdlib>
#include <fstream>
#include <string>

#include "kestros/base/ClassRegistry.h"
#include "kestros/base/Object.h"

namespace {

class WLXTestMarkerPlugin final : public kestros::Object {
public:
    WLXTestMarkerPlugin() {
        if (const char* root = std::getenv("KESTROS_ROOT")) std::ofstream(std::string(root) + "/tmp/plugin-loaded") << "1";
    }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void kestros_bundle_register(kestros::ClassRegistry& registry) {
    registry.registerClass<WLXTestMarkerPlugin>("WLXTestMarkerPlugin");
}
