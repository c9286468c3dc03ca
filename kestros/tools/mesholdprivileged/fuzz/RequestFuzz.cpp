// A client's request to the privileged helper, in any property-list form: every request gets a
// reply with a "result", and no file is written outside the device's preferences and data folder.
#include "FuzzSupport.h"
#include "PrivilegedHelper.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Convert.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    auto value = plist::decode(std::span<const uint8_t>(data, size));
    if (!value || !value->isDictionary()) return 0;
    qpc::qpc_object_t request = qpc::fromPlist(*value);
    if (!request) return 0;
    // A type given as a signed number reads as no type: try both kinds.
    if (auto t = request->getOfType("type", qpc::QPC_TYPE_INT64)) request->set("type", qpc::Object::uint64(uint64_t(t->int64Value())));
    qpc::qpc_object_t reply = tools::MesholdPrivilegedHelper::handleForTests(request, 501, 501);
    if (!reply || !reply->getOfType("result", qpc::QPC_TYPE_INT64)) fuzz::fail("a reply without a result");
    return 0;
}
