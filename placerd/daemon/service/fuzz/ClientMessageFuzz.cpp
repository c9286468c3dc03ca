// A client's call on the installation service: any property list as {"selector", "arguments"}
// reaches the operation's gate and argument tests and gets exactly one answer, never a crash.
#include <atomic>

#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Convert.h"
#include "placerd/daemon/service/PLNClientConnection.h"
#include "placerd/daemon/service/PLNHelperServiceClient.h"

using namespace kestros;

namespace {
// A helper that refuses everything, so no call leaves the fuzz root.
class RefusingHelper : public PlaceronHelperServiceProtocol {
    static PLNValue no() { return PLNErrorToValue(Error(PLNInstallerErrorDomain, 4, "refused")); }
public:
    void migrateMobileContent(PLNErrorReply r) override { r(no()); }
    void wipeStagingRoot(PLNErrorReply r) override { r(no()); }
    void installCarrierBundle(std::string, PLNErrorReply r) override { r(no()); }
    void stageItem(std::string, PLNResultReply r) override { r(PLNValue::null(), no()); }
    void createSafeHarbor(std::string, int32_t, std::string, PLNErrorReply r) override { r(no()); }
    void createAppSnapshot(std::string, std::string, bool, bool, PLNResultReply r) override { r(PLNValue::null(), no()); }
};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)fuzz::temporaryRoot();
    PLNHelperServiceClient::setInProcessServiceForTests(std::make_shared<RefusingHelper>());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    auto v = plist::decode(std::span<const uint8_t>(data, size));
    if (!v || !v->isDictionary()) return 0;
    auto selector = v->getString("selector");
    const PLNValue* arguments = v->get("arguments");
    if (!selector || !arguments) return 0;
    const auto* method = PLNInstallerInterface()->find(*selector);
    if (!method) return 0;
    auto client = std::make_shared<PLNClientConnection>();
    auto peer = std::make_shared<PLNClientConnection::TestPeer>();
    if (const PLNValue* granted = v->get("granted")) peer->allowedSPI = *granted;
    client->setTestPeerForTests(peer);
    auto answers = std::make_shared<std::atomic<int>>(0);
    bool decoded = method->invoke(static_cast<PlacerixInstallerProtocol*>(client.get()), qpc::fromPlist(*arguments),
                                  [answers](qpc::ObjectPtr) { ++*answers; });
    if (!decoded) return 0;
    // Installs answer from a background queue; everything else before returning.
    if (*selector != "installPath:withOptions:completion:" && answers->load() != 1)
        fuzz::fail("an operation answered this many times:", std::to_string(answers->load()));
    return 0;
}
