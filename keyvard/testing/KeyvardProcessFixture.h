#pragma once

// keyvard under a real launcher as other programs meet it: the identity server of the simulated
// world runs as its own process, the scripted client as another, both on the test's device root.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/plist/Value.h"
#include "kestros/testing/ChildProcess.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

namespace keyvard::testing {

inline constexpr const char* kDaemonLabel = "com.quillon.keyvard";

// The built programs the fixture runs.
const char* keyvardBinary();
const char* scriptedClientBinary();
const char* identityServerBinary();
const char* kestrosctlBinary();

struct ProgramRun {
    int status = -1;
    std::string output;
    bool has(std::string_view s) const { return output.find(s) != std::string::npos; }
    // The presentation calls the client printed, in order.
    std::vector<std::string> calls() const;
};

// Runs a program to its end with the device root as its root, and gives its exit status and
// standard output.
ProgramRun runToEnd(const std::filesystem::path& root, std::vector<std::string> args);

class KeyvardProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    // Starts the identity server with identityServerArguments(), entitles the daemon as root
    // install does, installs its job and starts the launcher.
    void SetUp() override;
    // Stops the daemon (failing on a sanitizer report in its output) and the identity server.
    void TearDown() override;

    // What the identity server knows (its --account and --service arguments).
    virtual std::vector<std::string> identityServerArguments() const = 0;

    // Replaces the program's entitlements in the root's entitlement table.
    static void entitle(const std::string& program, const kestros::plist::Value& entitlements);
    // The entitlements a file of the source tree ships ("tools/keyvard-scripted-client.entitlements.plist"
    // under keyvard/), as root install puts them in the table.
    static kestros::plist::Value shippedEntitlements(const std::string& file);
    // The scripted client with the arguments, with a generous time-out of its own.
    ProgramRun client(std::vector<std::string> args);
    // The scripted client running the script (written to the root).
    ProgramRun clientWithScript(const kestros::plist::Value& script);
    // kestrosctl with the arguments on the device root.
    ProgramRun kestrosctl(std::vector<std::string> args);
    // The daemon's output so far.
    std::string daemonOutput() const { return harness.output(kDaemonLabel); }
    // Polls (bounded by the harness's wait) until the condition holds.
    static bool waitFor(const std::function<bool()>& condition);

    kestros::testing::ProcessHarness harness;

private:
    void startIdentityServer();
    std::unique_ptr<kestros::testing::ChildProcess> server_;
};

}  // namespace keyvard::testing
