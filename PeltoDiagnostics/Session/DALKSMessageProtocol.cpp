#include "PeltoDiagnostics/Session/DALKSMessageProtocol.h"

namespace diagnostics {

namespace {
const kestros::qpc::AllowedClasses kPlain = {"NSDictionary", "NSArray", "NSString", "NSNumber", "NSData", "NSDate", "NSNull"};
}  // namespace

std::shared_ptr<const kestros::qpc::Interface<DALKSMessageProtocol>> DALKSMessageInterface() {
    static const auto i = kestros::qpc::makeInterface<DALKSMessageProtocol>(
        "DALKSMessageProtocol",
        kestros::qpc::method<&DALKSMessageProtocol::sendLKSMessage>(
            "sendLKSMessage:expectsPeerResponse:completion:", {kPlain, {}}, {{}, kPlain}));
    return i;
}

std::shared_ptr<const kestros::qpc::Interface<handrosdiagnosticsdProtocol>> handrosdiagnosticsdInterface() {
    static const auto i = kestros::qpc::makeInterface<handrosdiagnosticsdProtocol>(
        "handrosdiagnosticsdProtocol",
        kestros::qpc::method<&handrosdiagnosticsdProtocol::remoteLKSDeviceHasUnenrolled>("remoteLKSDeviceHasUnenrolled"));
    return i;
}

}  // namespace diagnostics
