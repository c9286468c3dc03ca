#include <gtest/gtest.h>

#include <cstring>

#include "kestros/nfc/KVQService.h"
#include "kestros/nfc/KernelService.h"
#include "kestros/nfc/QVTService.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros::nfc::kernel;
using Bytes = std::vector<uint8_t>;

namespace {

class KernelServiceTest : public kestros::testing::DeviceTest {
protected:
    Connection open(std::string_view name) {
        ServiceObject object = findService(name);
        EXPECT_NE(object, 0u);
        Connection c = 0;
        EXPECT_EQ(openUserClient(object, ownTask(), 0, &c), kReturnSuccess);
        releaseService(object);
        return c;
    }
};

Bytes qvtRequest(uint8_t command, size_t size) {
    Bytes r(size, 0);
    std::memcpy(r.data(), "cTVQ", 4);
    r[4] = command;
    return r;
}

Bytes kvqRequest(uint8_t command, const Bytes& data) {
    Bytes r{'D', 'R', 'C', 'S', command, 0, 0, 0};
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

Bytes handle(uint8_t fill) { return Bytes(16, fill); }

}  // namespace

TEST_F(KernelServiceTest, ServicesAreFoundByNameAndOpenedForTheOwnTaskWithType0) {
    EXPECT_EQ(findService("NoSuchService"), 0u);
    ServiceObject object = findService(kQVTServiceName);
    ASSERT_NE(object, 0u);
    Connection c = 0;
    EXPECT_EQ(openUserClient(object, ownTask(), 1, &c), kReturnUnsupported);
    EXPECT_EQ(c, 0u);
    EXPECT_EQ(openUserClient(object, ownTask() + 1, 0, &c), kReturnNotPermitted);
    EXPECT_EQ(openUserClient(object, ownTask(), 0, &c), kReturnSuccess);
    releaseService(object);
    // The connection outlives the released object; a closed one answers no more.
    Bytes in = qvtRequest(1, 8), out(8);
    size_t size = out.size();
    EXPECT_EQ(callStructMethod(c, 0, in.data(), in.size(), out.data(), &size), kReturnSuccess);
    EXPECT_EQ(closeUserClient(c), kReturnSuccess);
    EXPECT_EQ(callStructMethod(c, 0, in.data(), in.size(), out.data(), &size), kReturnNotOpen);
    EXPECT_EQ(openUserClient(object, ownTask(), 0, &c), kReturnBadArgument);
}

// A service that claims a longer answer than the room it was given.
class Overclaiming : public Service {
public:
    Return callStructMethod(uint32_t, const uint8_t*, size_t, uint8_t*, size_t* outSize) override {
        *outSize += 1;
        return kReturnSuccess;
    }
};

TEST_F(KernelServiceTest, AnAnswerLongerThanTheRoomIsRefused) {
    registerService("Overclaiming", std::make_shared<Overclaiming>());
    Connection c = open("Overclaiming");
    Bytes in = kvqRequest(3, {}), out(4096);
    size_t size = out.size();
    EXPECT_EQ(callStructMethod(c, 0, in.data(), in.size(), out.data(), &size), kReturnNoSpace);
    EXPECT_EQ(size, 4096u);
    EXPECT_EQ(callStructMethod(c, 0, in.data(), in.size(), nullptr, nullptr), kReturnNoSpace);
}

TEST_F(KernelServiceTest, RegistrationReplacesAndRemovalHidesABuiltInName) {
    auto mine = std::make_shared<QVTService>();
    registerService(kQVTServiceName, mine);
    Connection c = open(kQVTServiceName);
    Bytes in = qvtRequest(6, 8);
    EXPECT_EQ(callStructMethod(c, 0, in.data(), in.size(), nullptr, nullptr), kReturnSuccess);
    EXPECT_EQ(mine->requests().size(), 1u);
    removeService(kQVTServiceName);
    EXPECT_EQ(findService(kQVTServiceName), 0u);
    EXPECT_EQ(serviceNamed(kQVTServiceName), nullptr);
    // An open connection keeps the service it was made to.
    EXPECT_EQ(callStructMethod(c, 0, in.data(), in.size(), nullptr, nullptr), kReturnSuccess);
    EXPECT_EQ(mine->requests().size(), 2u);
}

TEST_F(KernelServiceTest, QVTAnswersEachCommandAtItsExactSize) {
    struct Case {
        uint8_t command;
        size_t request;
        size_t answer;
    };
    const Case cases[] = {{1, 8, 8}, {2, 136, 12}, {3, 64, 10}, {4, 40, 24}, {5, 8, 0}, {6, 8, 0}, {7, 136, 28}};
    Connection c = open(kQVTServiceName);
    for (const auto& k : cases) {
        SCOPED_TRACE(int(k.command));
        Bytes in = qvtRequest(k.command, k.request), out(64, 0xee);
        size_t size = out.size();
        EXPECT_EQ(callStructMethod(c, 0, in.data(), in.size(), out.data(), &size), kReturnSuccess);
        EXPECT_EQ(size, k.answer);
        // One byte more or less is refused.
        Bytes longer = qvtRequest(k.command, k.request + 1);
        size = out.size();
        EXPECT_EQ(callStructMethod(c, 0, longer.data(), longer.size(), out.data(), &size), kReturnBadArgument);
        if (k.answer) {
            size = k.answer - 1;
            EXPECT_EQ(callStructMethod(c, 0, in.data(), in.size(), out.data(), &size), kReturnNoSpace);
        }
    }
}

TEST_F(KernelServiceTest, QVTRefusesBadHeadersAndFollowsItsRules) {
    auto qvt = std::make_shared<QVTService>();
    registerService(kQVTServiceName, qvt);
    Connection c = open(kQVTServiceName);
    Bytes out(64);
    size_t size = out.size();
    Bytes bad = qvtRequest(1, 8);
    bad[0] = 'Q';  // the magic written big-endian
    EXPECT_EQ(callStructMethod(c, 0, bad.data(), bad.size(), out.data(), &size), kReturnBadArgument);
    Bytes unknown = qvtRequest(9, 8);
    EXPECT_EQ(callStructMethod(c, 0, unknown.data(), unknown.size(), out.data(), &size), kReturnUnsupported);
    Bytes one = qvtRequest(1, 8);
    EXPECT_EQ(callStructMethod(c, 1, one.data(), one.size(), out.data(), &size), kReturnUnsupported);

    QVTService::Settings s;
    s.probeAccepted = false;
    s.validationKinds[5] = 2;
    s.activationTimeout = 0x1234;
    qvt->setSettings(s);
    Bytes probe = qvtRequest(6, 8);
    EXPECT_EQ(callStructMethod(c, 0, probe.data(), probe.size(), nullptr, nullptr), kReturnUnsupported);
    Bytes authorise = qvtRequest(7, 136);
    authorise[8] = 5;
    size = out.size();
    ASSERT_EQ(callStructMethod(c, 0, authorise.data(), authorise.size(), out.data(), &size), kReturnSuccess);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{2, 0, 0, 0}));
    Bytes timeout = qvtRequest(3, 64);
    size = out.size();
    ASSERT_EQ(callStructMethod(c, 0, timeout.data(), timeout.size(), out.data(), &size), kReturnSuccess);
    EXPECT_EQ(out[0], 0x34);
    EXPECT_EQ(out[1], 0x12);
    // Effacing changes the kernel-side random.
    Bytes random = qvtRequest(4, 40), efface = qvtRequest(5, 8);
    size = out.size();
    ASSERT_EQ(callStructMethod(c, 0, random.data(), random.size(), out.data(), &size), kReturnSuccess);
    Bytes first(out.begin(), out.begin() + 16);
    EXPECT_EQ(callStructMethod(c, 0, efface.data(), efface.size(), nullptr, nullptr), kReturnSuccess);
    size = out.size();
    ASSERT_EQ(callStructMethod(c, 0, random.data(), random.size(), out.data(), &size), kReturnSuccess);
    EXPECT_NE(Bytes(out.begin(), out.begin() + 16), first);
    EXPECT_EQ(qvt->randomGeneration(), 1u);
    EXPECT_EQ(qvt->requestsOf(4).size(), 2u);
}

TEST_F(KernelServiceTest, KVQChecksHandlesAndAnswersScriptedPolicies) {
    auto kvq = std::make_shared<KVQService>();
    KVQService::Settings s;
    s.traceLevel = 20;
    s.invalidHandles.insert(handle(0x22));
    s.policies["ZemraPIN"] = {true, KVQService::all(4, {KVQService::leaf(2, {9}), KVQService::kOfN(1, {})})};
    kvq->setSettings(s);
    registerService(kKVQServiceName, kvq);
    Connection c = open(kKVQServiceName);
    Bytes out(4096);

    struct Case {
        Bytes handle;
        Bytes answer;
    };
    const Case checks[] = {{handle(0x11), {1, 0, 0, 0, 20}}, {handle(0x22), {0, 0, 0, 0, 20}}, {handle(0), {0, 0, 0, 0, 20}}};
    for (const auto& k : checks) {
        Bytes in = kvqRequest(18, k.handle);
        size_t size = out.size();
        ASSERT_EQ(callStructMethod(c, 0, in.data(), in.size(), out.data(), &size), kReturnSuccess);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + size), k.answer);
    }

    Bytes record = handle(0x11);
    const char name[] = "ZemraPIN";
    record.insert(record.end(), name, name + sizeof name);
    record.insert(record.end(), {1, 7, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0x33});
    Bytes in = kvqRequest(3, record);
    size_t size = out.size();
    ASSERT_EQ(callStructMethod(c, 0, in.data(), in.size(), out.data(), &size), kReturnSuccess);
    Bytes expected{1, 0, 0, 0};
    Bytes tree = s.policies["ZemraPIN"].requirement;
    expected.insert(expected.end(), tree.begin(), tree.end());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + size), expected);
    ASSERT_EQ(kvq->verifications().size(), 1u);
    const auto v = kvq->verifications()[0];
    EXPECT_EQ(v.policy, "ZemraPIN");
    EXPECT_EQ(v.flag, 1);
    EXPECT_EQ(v.option, 7u);
    EXPECT_EQ(v.parameterType, 2u);
    EXPECT_EQ(v.parameterData, Bytes{0x33});

    // Unknown policy: refused with a bare leaf.
    Bytes other = handle(0x11);
    other.insert(other.end(), {'X', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    in = kvqRequest(3, other);
    size = out.size();
    ASSERT_EQ(callStructMethod(c, 0, in.data(), in.size(), out.data(), &size), kReturnSuccess);
    EXPECT_EQ(size, 20u);
    EXPECT_EQ(out[0], 0);

    // A record whose parameter size overruns, a short handle, an unknown command.
    Bytes overrun = record;
    overrun[overrun.size() - 5] = 2;
    for (const Bytes& bad : {kvqRequest(3, overrun), kvqRequest(18, Bytes(15, 1)), kvqRequest(9, {})}) {
        size = out.size();
        EXPECT_NE(callStructMethod(c, 0, bad.data(), bad.size(), out.data(), &size), kReturnSuccess);
    }

    Bytes del = kvqRequest(2, handle(0x11));
    EXPECT_EQ(callStructMethod(c, 0, del.data(), del.size(), nullptr, nullptr), kReturnSuccess);
    EXPECT_EQ(kvq->deletedHandles(), (std::vector<Bytes>{handle(0x11)}));
}
