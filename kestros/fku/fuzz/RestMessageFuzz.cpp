// Property-bus messages as a module's connection delivers them: a QPC body decoded from the
// wire, read with the message accessors and handled by a property server's resource tree. A
// peer's message gets an answer or is not handled, and the tree's tables stay within their bounds.
#include <fcntl.h>
#include <unistd.h>

#include "FuzzSupport.h"
#include "kestros/fku/RestMessage.h"
#include "kestros/fku/RestResource.h"
#include "kestros/qpc/Wire.h"

using namespace kestros;
namespace q = kestros::qpc;
namespace rest = kestros::fku::rest;

namespace {

int standIn = -1;

bool handle(std::span<const uint8_t> bytes);

// A tree as a property server builds it.
struct Tree {
    Tree() {
        root->installSubResource("/connections", connections);
        root->installSubResource("/tvn", std::make_shared<fku::TreeRestResource>());
        root->installSubResource("/tvn/props", props);
        root->installSubResource("/tvn/events", events);
        root->installSubResource("/tvn/requests", requests);
    }
    std::shared_ptr<fku::TreeRestResource> root = std::make_shared<fku::TreeRestResource>();
    std::shared_ptr<fku::ConnectionRestResource> connections = std::make_shared<fku::ConnectionRestResource>();
    std::shared_ptr<fku::PropertyRestResource> props = std::make_shared<fku::PropertyRestResource>(true);
    std::shared_ptr<fku::PropertyRestResource> events = std::make_shared<fku::PropertyRestResource>(false);
    std::shared_ptr<fku::RequestRestResource> requests = std::make_shared<fku::RequestRestResource>();
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::temporaryRoot();
    standIn = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    // Taken per input: between inputs the fuzzer itself opens descriptors (its symbolizer, when it
    // prints newly covered functions), which are no leak of the code under test.
    const int freeDescriptor = fuzz::lowestFreeDescriptor();
    handle(std::span<const uint8_t>(data, size));
    if (fuzz::lowestFreeDescriptor() != freeDescriptor) fuzz::fail("a descriptor was left open");
    return 0;
}

namespace {

bool handle(std::span<const uint8_t> bytes) {
    int fds[] = {standIn};
    auto body = q::wire::decodeBody(bytes, fds);
    if (!body) return false;
    q::qpc_object_t message = *body;
    std::string path = rest::getRestPath(message);
    (void)rest::getRestOperation(message);
    (void)rest::getRestAuthor(message);
    (void)rest::getRestValue(message);
    (void)rest::createAutoReplyValue(message);
    (void)rest::createReplyWithValue(message, q::qpc_bool_create(true));
    if (auto split = rest::splitPath(path)) {
        if (split->first.find('/') != std::string::npos) fuzz::fail("a path segment holds a slash");
        if (!split->second.empty() && split->second.front() != '/') fuzz::fail("the rest of a path is not a path");
    }
    if (!rest::isRestMessage(message)) return false;

    // The same message twice, so that a set is followed by a handled get of what it left.
    Tree t;
    for (int i = 0; i < 2; ++i) {
        fku::MockRestResourceContext ctx(message, t.root);
        (void)t.root->handleMessage(ctx, path);
    }
    if (t.connections->size() > fku::ConnectionRestResource::kMaxConnections) fuzz::fail("connection table overflow");
    (void)rest::handleInternalMessage(t.root, rest::getRestOperation(message), path, rest::getRestValue(message));
    return true;
}

}  // namespace
