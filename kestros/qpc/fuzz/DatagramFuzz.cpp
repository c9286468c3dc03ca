// A received QPC datagram, as the socket transport takes it apart: the header, the descriptor
// count against the descriptors that came with it (here a fixed set of stand-ins), the body
// length, then the body. Bytes after the header stand for the memfd's content when the header
// says the body spilled. A body that decodes encodes again to the same bytes.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <vector>

#include "FuzzSupport.h"
#include "kestros/qpc/Wire.h"

using namespace kestros;
namespace wire = kestros::qpc::wire;

namespace {

constexpr size_t kStandIns = 4;
std::array<int, kStandIns> standIns;

void decodeDatagram(std::span<const uint8_t> bytes);

std::vector<uint8_t> reencode(const qpc::Object& body, std::vector<int>& fds) {
    std::vector<uint8_t> out;
    auto s = wire::encodeBody(body, out, fds);
    if (!s) fuzz::fail("a decoded body does not encode:", s.error().localizedDescription());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::temporaryRoot();
    for (int& fd : standIns) {
        fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (fd < 0) abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    // Taken per input: between inputs the fuzzer itself opens descriptors (its symbolizer, when it
    // prints newly covered functions), which are no leak of the code under test.
    const int freeDescriptor = fuzz::lowestFreeDescriptor();
    decodeDatagram(std::span<const uint8_t>(data, size));
    // Descriptor objects own duplicates; every one must be closed with its object.
    if (fuzz::lowestFreeDescriptor() != freeDescriptor) fuzz::fail("a descriptor was left open");
    return 0;
}

namespace {
void decodeDatagram(std::span<const uint8_t> bytes) {
    auto h = wire::decodeHeader(bytes);
    if (!h) return;
    // An accept notice is taken as it stands: a bare header, no message.
    if (h->flags & wire::kAccepted) {
        if (h->flags != wire::kAccepted || h->id || h->replyTo || h->fdCount || h->bodyLength)
            fuzz::fail("an accept notice carrying more was accepted");
        return;
    }
    // The peer may claim any count; what arrives is at most the stand-ins.
    std::span<const int> fds(standIns.data(), std::min<size_t>(h->fdCount, kStandIns));
    if (h->fdCount != fds.size()) return;
    std::span<const uint8_t> body = bytes.subspan(wire::kHeaderSize);
    std::span<const int> bodyFds = fds;
    if (h->flags & wire::kBodyInMemfd) {
        if (fds.empty()) return;
        bodyFds = fds.first(fds.size() - 1);
    }
    if (body.size() != h->bodyLength) return;
    auto decoded = wire::decodeBody(body, bodyFds);
    if (!decoded) return;
    if ((*decoded)->type() != qpc::Type::Dictionary) fuzz::fail("a body that is no dictionary was accepted");

    std::vector<int> fds1, fds2;
    auto once = reencode(**decoded, fds1);
    auto again = wire::decodeBody(once, fds1);
    if (!again) fuzz::fail("a re-encoded body does not decode:", again.error().localizedDescription());
    auto twice = reencode(**again, fds2);
    if (once != twice) fuzz::fail("encoding a decoded body is not stable");
    if (once.size() > body.size()) fuzz::fail("a re-encoded body grew");
}
}  // namespace
