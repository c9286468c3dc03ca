/*
 * Runs the observers of blocked and failed cellular use through a test broker, from the client's
 * request to the event message it gets back. A client asks with type 21 for blocked events or type
 * 35 for failures, and later receives messages of type 22 or 36 that carry the endpoint id it
 * chose. Blocked events enter as raw kernel events, as type 22 requests from another client, or by
 * a direct call; failures enter here by a direct call only. Delivery is queued, so the tests drain
 * before they look at what a peer received.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "kestros/net/Kernel.h"
#include "meshold/Broker/tests/BrokerTestSupport.h"
#include "meshold/Core/meshold_settings.h"

using namespace brokertest;
using namespace kestros::qpc;
namespace kernel = kestros::net::kernel;

namespace {

// Observing and reporting are separate rights: this one lets a client create observers of both
// kinds, the next one lets it report blocked events.
constexpr const char* kObserve = "com.quillon.meshold.cellular_blocked.observe";
constexpr const char* kNotify = "com.quillon.meshold.cellular_blocked.notify";

const uint8_t kAppUUID[16] = {0x5a, 0x11, 0x0c, 0x42, 0x9e, 0x01, 0x4b, 0x7d, 0x8c, 0x33, 0x10, 0x6f, 0x2e, 0x90, 0xab, 0xcd};

// A kernel network-policy event: interface denied to pid 812 with kAppUUID.
std::vector<uint8_t> policyEvent() {
    // The event fills its 56 bytes exactly: six header words up to byte 23, the pid at 32 and the
    // UUID in bytes 40 to 55. Words that are not set stay zero.
    std::vector<uint8_t> e(56, 0);
    // Writes a 32-bit word with the low byte first: 812 is 0x32c and becomes 2c 03 00 00.
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) e[at + i] = uint8_t(v >> (8 * i));
    };
    put(0, 56);   // total size
    put(4, 1);    // vendor
    put(8, 1);    // class: network
    put(12, 3);   // subclass: network policy
    put(16, 77);  // event id, not read
    put(20, 1);   // code: interface denied
    put(32, 812);
    std::memcpy(e.data() + 40, kAppUUID, 16);
    return e;
}

// Through the kernel-event sockets; answers how many sockets took it.
int injectPolicyEvent(const std::vector<uint8_t>& event) { return kernel::injectRawEvent(event); }

class NETCellularPolicyObserverTest : public BrokerTest {
protected:
    // A client observing with the endpoint id; the observer request's reply.
    qpc_object_t observe(Peer& peer, uint64_t type, uint64_t eid) {
        return request(peer, {{"type", u64(type)}, {"endpoint_id", u64(eid)}});
    }
    // A peer's list holds other messages too, so events are picked out by type, in the order they
    // arrived.
    static std::vector<qpc_object_t> ofType(const Peer& peer, uint64_t type) {
        std::vector<qpc_object_t> out;
        for (const auto& m : peer.received)
            if (qpc_dictionary_get_uint64(m, "type") == type) out.push_back(m);
        return out;
    }
};

TEST_F(NETCellularPolicyObserverTest, ClientsWithoutTheEntitlementGetNoObserverOfEitherKind) {
    struct Case {
        uint64_t type;
        const char* log;
    } cases[] = {{21, "NETCellularPolicyObserver::initWithClient:endpointID: client sampled.4101 missing entitlement "
                      "to observe cellular blocked"},
                 {35, "NETCellularPolicyObserver::initCellularFailedObserverWithClient:endpointID: client sampled.4101 "
                      "missing entitlement to observe cellular failures"}};
    // The client holds the reporting entitlement on purpose: it must not open the way to
    // observing.
    Peer& peer = connect(4101, {kNotify});
    for (const auto& c : cases) {
        auto reply = observe(peer, c.type, 1);
        ASSERT_EQ(qpc_get_type(reply), QPC_TYPE_DICTIONARY) << c.type;
        // A refusal is an ordinary dictionary reply without the "success" key, so the tests look
        // for the key's absence and not for a false value.
        EXPECT_FALSE(qpc_dictionary_get_value(reply, "success")) << c.type;
        EXPECT_TRUE(logs().contains(c.log)) << c.type;
    }
    // Both attempts used endpoint id 1, and neither may leave an endpoint behind that would keep
    // the id occupied.
    EXPECT_TRUE(peer.broker->endpoints().empty());
    EXPECT_EQ(injectPolicyEvent(policyEvent()), 0) << "no kernel watch for a refused observer";
}

TEST_F(NETCellularPolicyObserverTest, ATakenEndpointIdRefusesTheObserver) {
    Peer& peer = connect(4101, {kObserve});
    EXPECT_TRUE(qpc_dictionary_get_bool(observe(peer, 21, 4), "success"));
    // The id is held by an observer of the other kind, and that is enough to refuse: both kinds
    // share one set of ids within a client.
    EXPECT_FALSE(qpc_dictionary_get_value(observe(peer, 35, 4), "success"));
    EXPECT_TRUE(logs().contains("NETCellularPolicyObserver::initCellularFailedObserverWithClient:endpointID: "
                                "[super initWithClient:endpointID:] failed"));
    // Id 0 is refused although no endpoint holds it.
    EXPECT_FALSE(qpc_dictionary_get_value(observe(peer, 21, 0), "success"));
    EXPECT_TRUE(logs().contains("NETCellularPolicyObserver::initWithClient:endpointID: "
                                "[super initWithClient:endpointID:] failed"));
    EXPECT_EQ(peer.broker->endpoints().size(), 1u);
    EXPECT_EQ(peer.broker->endpointForID(4)->description(), "NETCellularPolicyObserver 4101.4");
}

TEST_F(NETCellularPolicyObserverTest, AFailedObserverAloneStartsNoKernelWatch) {
    Peer& peer = connect(4101, {kObserve});
    ASSERT_TRUE(qpc_dictionary_get_bool(observe(peer, 35, 1), "success"));
    // The injection is tried before any blocked observer exists. The same event is taken by one
    // socket as soon as the type 21 observer below is made, so the 0 is not due to a bad event.
    EXPECT_EQ(injectPolicyEvent(policyEvent()), 0) << "failures come from client connections only";
    ASSERT_TRUE(qpc_dictionary_get_bool(observe(peer, 21, 2), "success"));
    EXPECT_EQ(injectPolicyEvent(policyEvent()), 1);
}

TEST_F(NETCellularPolicyObserverTest, KernelDenialsReachEveryBlockedObserverWithItsOwnId) {
    Peer& a = connect(4101, {kObserve});
    Peer& b = connect(4102, {kObserve});
    ASSERT_TRUE(qpc_dictionary_get_bool(observe(a, 21, 11), "success"));
    ASSERT_TRUE(qpc_dictionary_get_bool(observe(b, 21, 12), "success"));
    // A second observer on the same client, of the other kind, shows that events are sorted by
    // kind and not just by client.
    ASSERT_TRUE(qpc_dictionary_get_bool(observe(b, 35, 13), "success"));
    // Two blocked observers exist, but only one socket takes the event; the process then hands it
    // on to each of them.
    ASSERT_EQ(injectPolicyEvent(policyEvent()), 1) << "one watch for the process";
    drain();
    auto atA = ofType(a, 22);
    auto atB = ofType(b, 22);
    ASSERT_EQ(atA.size(), 1u);
    ASSERT_EQ(atB.size(), 1u) << "the failed observer of b hears nothing of blocked events";
    EXPECT_EQ(qpc_dictionary_get_uint64(atA[0], "endpoint_id"), 11u);
    EXPECT_EQ(qpc_dictionary_get_uint64(atB[0], "endpoint_id"), 12u);
    EXPECT_EQ(qpc_dictionary_get_uint64(atA[0], "pid"), 812u);
    ASSERT_TRUE(qpc_dictionary_get_uuid(atA[0], "uuid"));
    EXPECT_EQ(std::memcmp(qpc_dictionary_get_uuid(atA[0], "uuid"), kAppUUID, 16), 0);
    EXPECT_FALSE(qpc_dictionary_get_value(atA[0], "bundle")) << "the kernel names no bundle";
}

TEST_F(NETCellularPolicyObserverTest, MalformedKernelEventsAreDropped) {
    Peer& peer = connect(4101, {kObserve});
    ASSERT_TRUE(qpc_dictionary_get_bool(observe(peer, 21, 1), "success"));
    // Each case spoils one header word or the length of an otherwise good event, so a failure
    // points to the one check that let it through.
    struct Case {
        const char* what;
        size_t at;        // word to change
        uint32_t value;
        size_t received;  // bytes delivered
    } cases[] = {
        {"other vendor", 4, 2, 56},     {"other class", 8, 2, 56},        {"other subclass", 12, 8, 56},
        {"other code", 20, 2, 56},      {"total below 56", 0, 55, 56},    {"total above received", 0, 60, 56},
        {"header cut", 0, 56, 23},
    };
    for (const auto& c : cases) {
        auto event = policyEvent();
        for (int i = 0; i < 4; ++i) event[c.at + i] = uint8_t(c.value >> (8 * i));
        event.resize(c.received);
        kernel::injectRawEvent(event);
        drain();
        EXPECT_TRUE(ofType(peer, 22).empty()) << c.what;
    }
    // The total still says 56 while 64 bytes arrive, which is accepted. It also shows that the
    // watch is still running after the bad events, so the empty results above came from dropping
    // them.
    auto longer = policyEvent();
    longer.resize(64);
    kernel::injectRawEvent(longer);
    drain();
    EXPECT_EQ(ofType(peer, 22).size(), 1u) << "more bytes received than the event needs is fine";
}

TEST_F(NETCellularPolicyObserverTest, ReportedBlockedEventsNeedTheNotifyEntitlementAndKeepOnlyWellTypedValues) {
    Peer& observer = connect(4101, {kObserve});
    ASSERT_TRUE(qpc_dictionary_get_bool(observe(observer, 21, 1), "success"));
    Peer& stranger = connect(4102);
    auto refused = request(stranger, {{"type", u64(22)}, {"pid", u64(900)}});
    ASSERT_TRUE(refused);
    EXPECT_FALSE(qpc_dictionary_get_value(refused, "success"));
    EXPECT_TRUE(logs().contains("client sampled.4102 missing entitlement com.quillon.meshold.cellular_blocked.notify to notify cellular blocked"));
    // The drain gives a wrongly forwarded event the chance to arrive; without it the check below
    // could pass too early.
    drain();
    EXPECT_TRUE(ofType(observer, 22).empty());

    Peer& reporter = connect(4103, {kNotify});
    // Each value has the wrong type: a signed pid, a string for the UUID and a number for the
    // bundle. With all three dropped nothing is left to report, so the request is refused.
    auto nothing = request(reporter, {{"type", u64(22)}, {"pid", i64(900)}, {"uuid", str("x")}, {"bundle", u64(3)}});
    EXPECT_FALSE(qpc_dictionary_get_value(nothing, "success")) << "no value of the right type";
    for (const char* what : {"pid", "uuid", "bundle"})
        EXPECT_TRUE(logs().contains(std::string("client sampled.4103 notifying cell blocked specified invalid ") + what));
    drain();
    EXPECT_TRUE(ofType(observer, 22).empty());

    // One usable value is enough: the bundle is sent on, and the badly typed pid is dropped
    // without failing the request.
    auto sent = request(reporter, {{"type", u64(22)}, {"pid", i64(900)}, {"bundle", str("com.example.tidecharts")}});
    EXPECT_TRUE(qpc_dictionary_get_bool(sent, "success"));
    drain();
    auto events = ofType(observer, 22);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(qpc_dictionary_get_value(events[0], "pid")) << "the wrongly typed pid is left out";
    EXPECT_STREQ(qpc_dictionary_get_string(events[0], "bundle"), "com.example.tidecharts");
}

TEST_F(NETCellularPolicyObserverTest, FailuresReachFailedObserversUnlessTheSettingTurnsThemOff) {
    Peer& peer = connect(4101, {kObserve});
    ASSERT_TRUE(qpc_dictionary_get_bool(observe(peer, 35, 2), "success"));
    // The negative pid shows how the value is widened: -5 is sign-extended and arrives as
    // 18446744073709551611, not as the 32-bit 4294967291.
    NETCellularPolicyObserver::notifyObserversFailedPid(-5, kAppUUID, "com.example.tidecharts");
    // A null UUID or bundle is left out of the message altogether, so a receiver has to test for
    // the key.
    NETCellularPolicyObserver::notifyObserversFailedPid(40, nullptr, nullptr);
    drain();
    auto events = ofType(peer, 36);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(qpc_dictionary_get_uint64(events[0], "pid"), uint64_t(int64_t(-5))) << "widened from 32 bits";
    EXPECT_EQ(std::memcmp(qpc_dictionary_get_uuid(events[0], "uuid"), kAppUUID, 16), 0);
    EXPECT_STREQ(qpc_dictionary_get_string(events[0], "bundle"), "com.example.tidecharts");
    EXPECT_EQ(qpc_dictionary_get_uint64(events[0], "endpoint_id"), 2u);
    EXPECT_FALSE(qpc_dictionary_get_value(events[1], "uuid"));
    EXPECT_FALSE(qpc_dictionary_get_value(events[1], "bundle"));

    auto settings = qpc_dictionary_create();
    qpc_dictionary_set_bool(settings, "tcp_connect_disable_cell_failed_notification", true);
    meshold_settings_changed(settings, 77);
    // The observer is still registered, and only the setting holds this event back: the count
    // stays at the two from before.
    NETCellularPolicyObserver::notifyObserversFailedPid(41, nullptr, nullptr);
    drain();
    EXPECT_EQ(ofType(peer, 36).size(), 2u);
    // An empty dictionary turns failure notifications on again, since the settings outlive this
    // test.
    meshold_settings_changed(qpc_dictionary_create(), 78);
}

TEST_F(NETCellularPolicyObserverTest, ADestroyedObserverHearsNothingWhileTheOthersStillDo) {
    Peer& a = connect(4101, {kObserve});
    Peer& b = connect(4102, {kObserve});
    ASSERT_TRUE(qpc_dictionary_get_bool(observe(a, 21, 1), "success"));
    // Both clients use endpoint id 1, which is allowed because ids are kept per client. Destroying
    // the one of a must therefore leave the one of b alone.
    ASSERT_TRUE(qpc_dictionary_get_bool(observe(b, 21, 1), "success"));
    // Type 5 destroys the endpoint named by the id, and the drain lets that finish before the
    // event is sent.
    send(a, {{"type", u64(5)}, {"endpoint_id", u64(1)}});
    drain();
    NETCellularPolicyObserver::notifyObserversBlockedPid(u64(3), nullptr, nullptr);
    drain();
    EXPECT_TRUE(ofType(a, 22).empty());
    EXPECT_EQ(ofType(b, 22).size(), 1u);
}

}  // namespace
