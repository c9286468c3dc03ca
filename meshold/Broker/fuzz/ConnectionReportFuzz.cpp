// A client's reports about its connection as the wire delivers them (a QPC message body) or
// written as a property list: failures, connect reports, updates and the multipath downgrade keep
// only socket addresses that hold their family's whole address, never a crash.
#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Convert.h"
#include "kestros/qpc/Wire.h"
#include "meshold/Broker/NETClientConnectionReports.h"

using namespace kestros;

namespace {
// An absent address passes, as a report may carry none or have had it refused.
void checkAddress(const std::optional<NETSocketAddress>& address) {
    if (!address) return;
    if (!NETSocketAddressIsValid(address->data(), address->size())) fuzz::fail("invalid address kept");
    // The first byte states the address's own length. With 16 bytes stored, a first byte of 28
    // would send a reader that trusts it 12 bytes past the end.
    if ((*address)[0] > address->size()) fuzz::fail("length byte beyond the data");
    // The remap rewrites the address in place, so it works on a copy and the link-local test below
    // still sees the address as the report kept it.
    NETSocketAddress copy = *address;
    // A successful remap must leave 16 bytes whose length byte says 16 and whose family byte is 2.
    // When it returns false, nothing is asked of the copy.
    if (NETSocketAddressRemapToIPv4(copy) && (copy.size() != 16 || copy[0] != 16 || copy[1] != 2))
        fuzz::fail("remapped address is not a whole IPv4 address");
    (void)NETSocketAddressIsIPv6LinkLocal(*address);
}

// The addresses describe the two ends of one connection, so they must be kept or dropped together;
// if the remote one is refused, the local one has to go too.
void checkPair(const std::optional<NETSocketAddress>& local, const std::optional<NETSocketAddress>& remote) {
    if (local.has_value() != remote.has_value()) fuzz::fail("only one of the two addresses kept");
    checkAddress(local);
    checkAddress(remote);
}

void check(const qpc::ObjectPtr& object) {
    auto failure = NETFailureReport::from(object);
    checkAddress(failure.address);
    auto report = NETConnectReport::from(object);
    checkPair(report.localAddress, report.remoteAddress);
    // Reading the report should already have remapped whatever can become IPv4. An address still
    // in family 30 must therefore be refused by a second remap; success here means the reader
    // missed one.
    if (report.localAddress && NETSocketAddressFamily(*report.localAddress) == 30) {
        NETSocketAddress copy = *report.localAddress;
        if (NETSocketAddressRemapToIPv4(copy)) fuzz::fail("an address left unmapped that maps");
    }
    (void)NETConnectDurationBucket(report.duration);
    if (report.connectedEndpoint && qpc::qpc_get_type(report.connectedEndpoint) != qpc::QPC_TYPE_DICTIONARY)
        fuzz::fail("endpoint of another type kept");
    auto update = NETUpdateReport::from(object);
    if (update.parameters && qpc::qpc_get_type(update.parameters) != qpc::QPC_TYPE_DICTIONARY)
        fuzz::fail("parameters of another type kept");
    auto degraded = NETDegradedReport::from(object);
    checkPair(degraded.localAddress, degraded.remoteAddress);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    // Runs before the format is sniffed, because a wire body need not look like a property list
    // and the early return below would skip it.
    if (auto body = qpc::wire::decodeBody(std::span<const uint8_t>(data, size), {})) check(*body);
    plist::Bytes bytes(data, data + size);
    auto format = plist::sniffFormat(bytes);
    if (!format) return 0;
    auto value = *format == plist::Format::Binary ? plist::decodeBinary(bytes)
               : *format == plist::Format::Json   ? plist::decodeJson(fuzz::text(data, size))
                                                  : plist::decodeXml(fuzz::text(data, size));
    // The decoded value is converted to a message object so that both forms of input go through
    // the same checks.
    if (value) check(qpc::fromPlist(*value));
    return 0;
}
