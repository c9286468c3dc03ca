// The Bluetooth stack's messages as the wire delivers them (a QPC message body) or written as a
// property list: a fresh Bluetooth controller takes each one, then the policy's queries and an
// AFH map taken from the message's own data stay within their value sets.
#include <memory>

#include "FuzzSupport.h"
#include "coexordd/Coex/CXN_BTController.h"
#include "coexordd/Coex/CXN_Message.h"
#include "coexordd/Coex/CXN_PolicyManager.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Convert.h"
#include "kestros/qpc/Wire.h"

using namespace kestros;

namespace {

// Takes the controller's reports and answers none.
class QuietPolicyManager : public CXN_PolicyManager {
public:
    void updateControllerSession(std::shared_ptr<CXN_Controller>, int64_t) override {}
    void handleSessionNotification(uint64_t) override {}
    void updateControllerState(uint64_t) override {}
    void handleErrorReport(int32_t) override {}
};

void check(const qpc::ObjectPtr& object) {
    auto bt = std::make_shared<CXN_BTController>();
    bt->handleMessage(object);
    // A second time, as a stack that repeats itself: records count up and down again.
    bt->handleMessage(object);
    if (int s = bt->getBTState(); s < 0 || s > 2) fuzz::fail("Bluetooth state out of range");
    if (int r = bt->getBTRole(); r < 0 || r > 3) fuzz::fail("role out of range");
    if (int a = bt->getAudioConnectionType(); a < 0 || a > 5) fuzz::fail("audio type out of range");
    qpc::ObjectPtr args = qpc::qpc_dictionary_get_dictionary(object, kCXNMessageArgs);
    size_t length = 0;
    if (const void* map = qpc::qpc_dictionary_get_data(args, "kCXNBTAFHChannelMap", &length)) {
        const auto* bytes = static_cast<const uint8_t*>(map);
        CXN_BTAFHMap before = bt->currentAFHMap();
        bt->updatePreferredAFHMap(std::vector<uint8_t>(bytes, bytes + length));
        if (length < kCXNBTAFHMapLength && bt->currentAFHMap() != before) fuzz::fail("short AFH map taken");
    }
    bt->updatePreferredRole(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    static bool installed = [] {
        CXN_InstallPolicyManager(std::make_shared<QuietPolicyManager>());
        return true;
    }();
    (void)installed;
    if (auto body = qpc::wire::decodeBody(std::span<const uint8_t>(data, size), {})) check(*body);
    plist::Bytes bytes(data, data + size);
    auto format = plist::sniffFormat(bytes);
    if (!format) return 0;
    auto value = *format == plist::Format::Binary ? plist::decodeBinary(bytes)
               : *format == plist::Format::Json   ? plist::decodeJson(fuzz::text(data, size))
                                                  : plist::decodeXml(fuzz::text(data, size));
    if (value) check(qpc::fromPlist(*value));
    return 0;
}
