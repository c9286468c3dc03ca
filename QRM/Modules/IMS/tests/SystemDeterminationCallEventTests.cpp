// The system determination around calls: P-CSCF updates deferred by a call or a context mismatch,
// QCI-1 flows and TTY.
#include "QRM/Modules/IMS/tests/SDEventFixture.h"

using namespace sdtest;

namespace {

// Walks a proxy list through its ways to be held back or dropped: a foreign connection mask, an
// empty address, an active call, an unchanged list and a context that differs from the PDN's. The
// request counts taken at the start turn later checks into differences, since registering has
// already sent requests.
TEST_F(SDEventTest, AProxyUpdateIsDeferredByACallOrAContextMismatchAndAppliedAfterwards) {
    registerOverWifi();
    const size_t sends = requestsNamed("kRegSendInfo").size();
    const size_t resets = requestsNamed("kResetState").size();
    // Bit 17 marks an update as being for the IMS connection; the first update below uses bit 3
    // and is ignored.
    const uint32_t im = 1u << 17;

    onQueue([im](SystemDeterminationManager& sd) { sd.handleProxyUpdate_sync({"10.0.0.1"}, 1u << 3, 1); });
    EXPECT_FALSE(logged("Proxy = 10.0.0.1")) << "not for the IMS connection";
    onQueue([im](SystemDeterminationManager& sd) {
        sd.handleProxyUpdate_sync({""}, im, 1);
        EXPECT_TRUE(sd.getProxyList_sync().empty());
    });
    EXPECT_TRUE(logged("Got a Proxy update but list didn't change")) << "an empty address is no address";

    onQueue([im](SystemDeterminationManager& sd) {
        sd.handleCallActive_sync();
        // The context argument 1 matches the iWLAN registration, so of the two pending flags the
        // call's alone is raised.
        sd.handleProxyUpdate_sync({"10.0.0.1", "10.0.0.2"}, im, 1);
        EXPECT_TRUE(sd.isProxyUpdatePendingCall_sync());
        EXPECT_FALSE(sd.isProxyUpdatePendingContext_sync());
    });
    EXPECT_TRUE(logged("Deferring Proxy update due to an active call"));
    EXPECT_EQ(requestsNamed("kRegSendInfo").size(), sends) << "nothing sent during the call";
    EXPECT_TRUE(registered());

    // Ending the call applies the stored list: one reset and one new registration, both on top of
    // the earlier counts.
    onQueue([](SystemDeterminationManager& sd) {
        sd.handleCallInactive_sync();
        EXPECT_FALSE(sd.isProxyUpdatePendingCall_sync());
    });
    EXPECT_TRUE(logged("Handle proxy update"));
    EXPECT_EQ(requestsNamed("kResetState").size(), resets + 1) << "the client is reset for the new list";
    EXPECT_EQ(requestsNamed("kRegSendInfo").size(), sends + 1) << "and registers with it";

    // The reset was followed by a fresh registration, so the agent confirms it before the same
    // list is offered again.
    playRegistrationActive(3);
    onQueue([im](SystemDeterminationManager& sd) { sd.handleProxyUpdate_sync({"10.0.0.1", "10.0.0.2"}, im, 1); });
    EXPECT_TRUE(logged("Got a Proxy update but list didn't change. No action needed"));
    onQueue([im](SystemDeterminationManager& sd) {
        // Positional comparison: a reordered list is a new list. Cellular context while on iWLAN.
        sd.handleProxyUpdate_sync({"10.0.0.2", "10.0.0.1"}, im, 0);
        EXPECT_TRUE(sd.isProxyUpdatePendingContext_sync());
        // The new list is stored at once although its use is deferred.
        EXPECT_EQ(sd.getProxyList_sync(), (std::vector<std::string>{"10.0.0.2", "10.0.0.1"}));
    });
    EXPECT_TRUE(logged("Deferring Proxy update due to context mismatch"));
}

// Feeds quality-of-service reports from missing to complete and checks what reaches the agent. A
// report counts when a granted flow in it has QCI 1; malformed parts are traced and skipped
// without stopping the rest.
TEST_F(SDEventTest, OnlyQci1FlowsAreReportedToTheAgentWithTheirPorts) {
    // Without filters the RxFilter key is absent, which is a different case from an empty array.
    auto flow = [](int64_t qci, std::optional<Value> filters) {
        std::vector<kestros::plist::Entry> granted{
            {"LTEQoSClassIdentifier", Value::dictionary({{"LTEQCI", Value::integer(qci)}})}};
        if (filters) granted.emplace_back("RxFilter", *filters);
        return Value::dictionary({{"RxFlowGranted", Value::dictionary(std::move(granted))}});
    };
    auto port = [](int64_t p) {
        return Value::dictionary({{"IpFilterUdpDestinationPort", Value::dictionary({{"Port", Value::integer(p)}})}});
    };
    auto report = [](std::vector<Value> flows) {
        return Value::dictionary({{"ConnectionMask", Value::integer(int64_t{1} << 17)}, {"Flows", Value::array(flows)}});
    };
    // In the case with ports, the first flow has QCI 9, so its port 1 is left out. The QCI 1 flow
    // has filters for 5004, an empty dictionary and 5006: index 1 is logged, and the list becomes
    // 5004, 5006 in that order.
    const struct Case {
        const char* what;
        std::optional<Value> report;
        bool sent;
        std::vector<int64_t> ports;
        const char* log;
    } cases[] = {
        {"no report", std::nullopt, false, {}, "got NULL report"},
        {"no mask", Value::dictionary({{"Flows", Value::array({})}}), false, {}, "no connectionMask, 5wi:"},
        {"no flows", Value::dictionary({{"ConnectionMask", Value::integer(int64_t{1})}}), false, {}, "no Flows Array"},
        {"empty flows", report({}), false, {}, "no Flows in the array"},
        {"QCI 9 only", report({flow(9, Value::array({port(5004)}))}), false, {}, "LTEQCI number is 9"},
        {"QCI 1 with ports", report({flow(9, Value::array({port(1)})), flow(1, Value::array({port(5004), Value::dictionary({}), port(5006)}))}),
         true, {5004, 5006}, "no IpFilterUdpDestinationPort dict for RxFilter at index 1"},
        {"QCI 1 without ports", report({flow(1, std::nullopt)}), true, {}, "no RxFilter(s) in the dictionary at index 0"},
        {"a flow without a grant", report({Value::dictionary({}), flow(1, Value::array({}))}), true, {},
         "no RxFlowGranted dictionary at index 0"},
    };
    // The report's malformed parts are traced only.
    makeStaticLogger(kQRMLogModule5wi).setLevel(fku::level::kTrace);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous case's requests so the count below is 0 or 1 for this case alone.
        agent->clearRequests();
        onQueue([&c](SystemDeterminationManager& sd) {
            // An absent report is passed as a null pointer.
            sd.handleQualityOfServiceEstablished_sync(c.report ? &*c.report : nullptr);
        });
        EXPECT_TRUE(logged(c.log)) << c.log;
        auto sent = requestsNamed("kQOSEstablished");
        ASSERT_EQ(sent.size(), c.sent ? 1u : 0u);
        if (!c.sent) continue;
        auto info = qpc_dictionary_get_value(sent[0], "kQOSInfo");
        ASSERT_TRUE(info);
        auto list = qpc_dictionary_get_value(info, "kQOSInfoPortList");
        // kQOSInfo is present even with no ports; what is missing is the list inside it.
        if (c.ports.empty()) {
            EXPECT_FALSE(list) << "an empty dictionary when no ports were found";
            continue;
        }
        ASSERT_TRUE(list);
        ASSERT_EQ(qpc_array_get_count(list), c.ports.size());
        for (size_t i = 0; i < c.ports.size(); ++i) EXPECT_EQ(qpc_int64_get_value(qpc_array_get_value(list, i)), c.ports[i]);
    }
    makeStaticLogger(kQRMLogModule5wi).setLevel(fku::level::kDefault);
}

// Turning TTY on clears the bit when the carrier sets ttyIMSSupported to false; without that
// setting the bit stays.
TEST_F(SDEventTest, TtyClearsTheTtyBitOnlyWhenTheCarrierHasNoTtyOverIms) {
    EXPECT_TRUE(bit(kRegMaskTTY));
    // The agent heard the TTY mode (off) when it became ready.
    const size_t before = requestsNamed("kSetTTYMode").size();
    onQueue([](SystemDeterminationManager& sd) { sd.handleTTYModeChanged_sync(true); });
    EXPECT_TRUE(bit(kRegMaskTTY)) << "TTY over IMS by default";
    auto tty = requestsNamed("kSetTTYMode");
    // One request more than before the change, so back() is the request this change caused.
    ASSERT_EQ(tty.size(), before + 1);
    EXPECT_TRUE(qpc_dictionary_get_bool(qpc_dictionary_get_value(tty.back(), "kTTYModeInfo"), "kCallTTYEnabled"));

    carrierImsConfig(Value::dictionary({{"Voice", Value::dictionary({{"ttyIMSSupported", false}})}}));
    onQueue([](SystemDeterminationManager& sd) { sd.handleTTYModeChanged_sync(true); });
    EXPECT_FALSE(bit(kRegMaskTTY));
    onQueue([](SystemDeterminationManager& sd) {
        // During an IMS call the TTY switch waits for the call's end.
        sd.handleCallActive_sync();
        // The change to off is held while an IMS call is active, so the bit stays down until
        // handleCallInactive_sync has the mode evaluated again.
        sd.setCurrentCallIsIms_sync(true);
        sd.handleTTYModeChanged_sync(false);
    });
    EXPECT_FALSE(bit(kRegMaskTTY));
    EXPECT_TRUE(logged("evaluateTTYMode is being ignored since we are on an active call"));
    onQueue([](SystemDeterminationManager& sd) { sd.handleCallInactive_sync(); });
    EXPECT_TRUE(bit(kRegMaskTTY));
}

// A reset leads to an initial registration that uses the stored list, so neither the call's end
// nor a hand-over has to apply it later.
TEST_F(SDEventTest, AClientResetDropsADeferredProxyUpdate) {
    registerOverWifi();
    const uint32_t im = 1u << 17;
    onQueue([im](SystemDeterminationManager& sd) {
        sd.handleCallActive_sync();
        // Over cellular while the PDN is on iWLAN: deferred twice.
        sd.handleProxyUpdate_sync({"10.0.0.1"}, im, 0);
        EXPECT_TRUE(sd.isProxyUpdatePendingCall_sync());
        EXPECT_TRUE(sd.isProxyUpdatePendingContext_sync());
        sd.OnRegMaskDown();
        EXPECT_FALSE(sd.isProxyUpdatePendingCall_sync());
        EXPECT_FALSE(sd.isProxyUpdatePendingContext_sync());
    });
    EXPECT_TRUE(logged("Reset call based pending proxy update flag since updated proxy list will be used in an initial "
                       "register after reset"));
    EXPECT_TRUE(logged("Reset context based pending proxy update flag"));
}

}  // namespace
