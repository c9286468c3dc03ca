// kestrosctl kx: the simulated ePDG of the device's IPsec layer: installs its script and shows
// what the device's tunnels installed (sessions, interfaces, policies).

#include <iostream>
#include <string>

#include "Commands.h"
#include "kestros/kx/Epdg.h"
#include "kestros/kx/KX.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace kestrosctl {

namespace {

const char* kKxUsage =
    "usage: kestrosctl kx script FILE   (any plist form; new sessions use it)\n"
    "       kestrosctl kx state         (sessions, interfaces and applied policies)\n";

int installScript(const std::string& file) {
    auto bytes = kestros::root::readFile(file, 64 * 1024);
    if (!bytes) return fail("cannot read " + file + ": " + bytes.error().description());
    auto script = kestros::kx::parseScript(*bytes);
    if (!script) return fail(script.error().description());
    const auto target = kestros::root::path(kestros::kx::scriptFilePath());
    if (auto s = kestros::root::createDirectories(target.parent_path(), 01777); !s) return fail(s.error().description());
    if (auto s = kestros::plist::writeFile(target, script->toValue(), kestros::plist::Format::Xml); !s) {
        return fail(s.error().description());
    }
    std::cout << "ePDG script installed at " << target.string() << "\n";
    return 0;
}

int printState() {
    const auto file = kestros::root::path(kestros::kx::stateFilePath());
    auto state = kestros::plist::readFile(file);
    kestros::plist::Value value = state ? *state
                                        : kestros::plist::Value::dictionary({{"Sessions", kestros::plist::Value::array({})},
                                                                             {"Interfaces", kestros::plist::Value::array({})},
                                                                             {"Policies", kestros::plist::Value::array({})}});
    auto text = kestros::plist::encodeJson(value, true);
    if (!text) return fail(text.error().description());
    std::cout << *text << "\n";
    return 0;
}

}  // namespace

int runKx(const Args& args) {
    if (args.size() == 2 && args[0] == "script") return installScript(args[1]);
    if (args.size() == 1 && args[0] == "state") return printState();
    std::cerr << kKxUsage;
    return 1;
}

}  // namespace kestrosctl
