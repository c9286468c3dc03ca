#include "keyvard/testing/KeyvardProcessFixture.h"

#include <signal.h>

#include <iostream>

#include "kestros/account/VRLURLBag.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"

namespace keyvard::testing {

namespace fs = std::filesystem;
using kestros::plist::Value;
using kestros::testing::ChildProcess;

const char* keyvardBinary() { return KEYVARD_BINARY; }
const char* scriptedClientBinary() { return KEYVARD_CLIENT_BINARY; }
const char* identityServerBinary() { return IDENTITY_SERVER_BINARY; }
const char* kestrosctlBinary() { return KESTROSCTL_BINARY; }

std::vector<std::string> ProgramRun::calls() const {
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = output.find("call ", at)) != std::string::npos) {
        const size_t end = output.find_first_of(": \n", at + 5);
        out.push_back(output.substr(at + 5, end - at - 5));
        at = end;
    }
    return out;
}

ProgramRun runToEnd(const fs::path& root, std::vector<std::string> args) {
    const std::string program = args.front();
    args.erase(args.begin());
    auto run = ChildProcess::run(program, args, {.environment = {{"KESTROS_ROOT", root.string()}}});
    return {run.status, std::move(run.output)};
}

void KeyvardProcessTest::SetUp() {
    ThreadedDeviceTest::SetUp();
    startIdentityServer();
    if (HasFatalFailure()) return;
    entitle("keyvard", shippedEntitlements("keyvard.entitlements.plist"));
    ASSERT_TRUE(harness.installTemplates({{"keyvard/jobs/com.quillon.keyvard.plist", KEYVARD_BINARY}}));
    ASSERT_TRUE(harness.start());
}

void KeyvardProcessTest::TearDown() {
    if (HasFailure()) std::cerr << "--- keyvard ---\n" << harness.output(kDaemonLabel) << "\n";
    const std::string report = harness.stopAndFindReport(kDaemonLabel);
    EXPECT_TRUE(report.empty()) << report;
    server_.reset();  // stopped with SIGTERM
    ThreadedDeviceTest::TearDown();
}

void KeyvardProcessTest::startIdentityServer() {
    // A device path: the server writes it under the root it serves.
    const std::string urlDevicePath = "/var/run/identity-server.url";
    const fs::path urlFile = kestros::root::path(urlDevicePath);
    std::vector<std::string> args = {"--root", root().string(), "--url-file", urlDevicePath,
                                     "--bag", kestros::account::kVRLURLBagPath};
    for (auto& a : identityServerArguments()) args.push_back(std::move(a));
    server_ = ChildProcess::spawn(IDENTITY_SERVER_BINARY, args,
                                  {.environment = {{"KESTROS_ROOT", root().string()}},
                                   .captureOutput = false,
                                   .stopSignal = SIGTERM});
    ASSERT_TRUE(server_);
    std::error_code ec;
    ASSERT_TRUE(kestros::testing::pollUntil([&] { return fs::exists(urlFile, ec) && fs::file_size(urlFile, ec) > 0; }))
        << "the identity server did not start";
}

void KeyvardProcessTest::entitle(const std::string& program, const Value& entitlements) {
    ASSERT_TRUE(kestros::testing::entitle(program, entitlements));
}

Value KeyvardProcessTest::shippedEntitlements(const std::string& file) {
    auto v = kestros::plist::readFile(fs::path(KEYVARD_SOURCE_DIR) / file);
    EXPECT_TRUE(v && v->isDictionary()) << file;
    return v && v->isDictionary() ? *v : Value::dictionary({});
}

ProgramRun KeyvardProcessTest::client(std::vector<std::string> args) {
    std::vector<std::string> argv;
    argv.reserve(args.size() + 3);
    argv.emplace_back(kestros::testing::installedProgram(KEYVARD_CLIENT_BINARY));
    for (auto& a : args) argv.push_back(std::move(a));
    argv.emplace_back("--timeout");
    argv.emplace_back("30");
    return runToEnd(root(), std::move(argv));
}

ProgramRun KeyvardProcessTest::clientWithScript(const Value& script) {
    const fs::path file = root() / "client-script.plist";
    EXPECT_TRUE(kestros::plist::writeFile(file, script, kestros::plist::Format::Xml));
    return runToEnd(root(), {kestros::testing::installedProgram(KEYVARD_CLIENT_BINARY), "--script", file.string(),
                             "--timeout", "30"});
}

ProgramRun KeyvardProcessTest::kestrosctl(std::vector<std::string> args) {
    args.insert(args.begin(), {KESTROSCTL_BINARY, "--root", kestros::root::path("/").string()});
    return runToEnd(root(), std::move(args));
}

bool KeyvardProcessTest::waitFor(const std::function<bool()>& condition) {
    return kestros::testing::pollUntil(condition);
}

}  // namespace keyvard::testing
