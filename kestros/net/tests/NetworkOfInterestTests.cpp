/*
 * Checks how networks of interest reach the managers that track them, from the shared service and
 * from the device's file. A manager asks for an interface type, and its delegate is told of
 * networks that start or stop; observers on a network hear of single properties. Delegate calls
 * arrive through the manager's queue, so a test must drain() before it looks. Predictions are held
 * back until a manager asks for an update.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kestros/net/ConnectionPath.h"
#include "kestros/net/Interfaces.h"
#include "kestros/net/NetworkOfInterest.h"
#include "kestros/net/PathInterfaceType.h"
#include "kestros/net/SimulatedNetwork.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::net {
namespace {

// Keeps the delegate calls as text in the order they came, so one comparison checks content, order
// and count. The number is the interface type: 1 for Wi-Fi and 2 for cellular in these tests.
struct Recorder : NetworkOfInterestManagerDelegate {
    std::vector<std::string> calls;
    void didStartTrackingNOI(const NetworkOfInterestPtr& n) override { calls.push_back("start " + std::to_string(n->interface())); }
    void didStopTrackingNOI(const NetworkOfInterestPtr& n) override { calls.push_back("stop " + std::to_string(n->interface())); }
    void didStopTrackingAllNOIs(const std::vector<NetworkOfInterestPtr>& all) override {
        calls.push_back("stop all " + std::to_string(all.size()));
    }
};

class NetworkOfInterestTest : public testing::DeviceTest {};

TEST_F(NetworkOfInterestTest, ManagersTrackNetworksOfTheTypesTheyAskFor) {
    auto& service = NetworkOfInterestService::shared();
    auto wifi = NetworkOfInterest::create(kNOIInterfaceWiFi);
    // Added before the manager exists: tracking must also offer networks that are already there.
    service.addNetwork(wifi);
    auto manager = NetworkOfInterestManager::create();
    auto delegate = std::make_shared<Recorder>();
    manager->setDelegate(delegate);
    manager->trackNOIAnyForInterfaceType(kNOIInterfaceWiFi, 0);
    EXPECT_TRUE(delegate->calls.empty()) << "on the manager's queue";
    drain();
    auto cell = NetworkOfInterest::create(kNOIInterfaceCellular);
    // The manager tracks Wi-Fi alone at this point, so the new network must bring no call.
    service.addNetwork(cell);
    drain();
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"start 1"})) << "cellular was not asked for";
    // Asking for cellular now offers the network that was passed over before.
    manager->trackNOIAnyForInterfaceType(kNOIInterfaceCellular, 0);
    service.removeNetwork(wifi);
    service.stopTrackingAll();
    drain();
    // Traced through: the cellular request gives "start 2", removing Wi-Fi gives "stop 1", and one
    // network is left when everything stops, hence "stop all 1".
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"start 1", "start 2", "stop 1", "stop all 1"}));
    manager->destroy();
    manager->trackNOIAnyForInterfaceType(kNOIInterfaceCellular, 0);
    drain();
    EXPECT_EQ(delegate->calls.size(), 4u) << "nothing after destroy";

    // With the service unavailable, create() returns null, so callers have to check what they get.
    service.setAvailable(false);
    EXPECT_EQ(NetworkOfInterestManager::create(), nullptr);
}

TEST_F(NetworkOfInterestTest, ObserversAndPredictionUpdates) {
    auto n = NetworkOfInterest::create(kNOIInterfaceWiFi);
    std::vector<std::string> seen;
    // This token is kept because the observer is removed further down; the second observer stays
    // to the end of the test.
    auto token = n->addObserver(kNOIKeyConsiderAlternate, [&](const std::string& k, const std::string& v) {
        seen.push_back(k + "=" + v);
    });
    n->addObserver(kNOIKeyDiscretionaryTrafficInvited, [&](const std::string& k, const std::string& v) {
        seen.push_back(k + "=" + v);
    });
    n->setConsiderAlternate(kNWAdviceLevelStrong);
    n->setDiscretionaryTrafficInvited(true);
    n->setWillGetDiscretionaryTrafficInvites(true);
    n->removeObserver(token);
    n->setConsiderAlternate(kNWAdviceLevelWeak);
    // Four changes leave two entries. The "will get" property has no observer, and the weak level
    // is set after its observer was removed. Values arrive as text: the strong level as 2, true as
    // 1.
    EXPECT_EQ(seen, (std::vector<std::string>{"considerAlternate=2", "discretionaryTrafficInvited=1"}));

    NetworkPrediction p;
    p.toQuality = kNOIQualityFair;
    // Stores the predictions with their generation time, 5, for a later update; predictions()
    // stays empty until then.
    n->setPredictionModel(5, {p});
    EXPECT_TRUE(n->predictions().empty()) << "not before an update";
    auto manager = NetworkOfInterestManager::create();
    std::vector<bool> replies;
    manager->updatePredictionsForNOI(n, [&](std::optional<Error> e) { replies.push_back(!e); });
    // Set between the two requests and before the drain. The first still succeeds, so the outcome
    // is settled when an update is asked for, not when the queue runs.
    NetworkOfInterestService::shared().setUpdatesFail(true);
    manager->updatePredictionsForNOI(n, [&](std::optional<Error> e) { replies.push_back(!e); });
    drain();
    EXPECT_EQ(replies, (std::vector<bool>{true, false}));
    // The failed second update leaves the result of the first in place: one prediction, generated
    // at 5.
    EXPECT_EQ(n->predictions().size(), 1u);
    EXPECT_EQ(n->predictionsGeneratedAt(), 5);
}

TEST_F(NetworkOfInterestTest, PathInterfaceTypeFollowsTheInterfaceTable) {
    struct Case {
        const char* interface;
        int32_t type;
    };
    // The last case has no entry in the interface table, and its path falls back to other.
    for (auto c : {Case{"en0", kPathInterfaceWiFi}, Case{"pdp_ip0", kPathInterfaceCellular},
                   Case{"lo0", kPathInterfaceLoopback}, Case{"nothing", kPathInterfaceOther}}) {
        auto path = nw_path_create(nw_parameters_create());
        path->interfaceIndex = interfaceIndex(c.interface);
        EXPECT_EQ(nw_path_get_interface_type(path), c.type) << c.interface;
        EXPECT_TRUE(nw_path_uses_interface_type(path, c.type)) << c.interface;
    }
    // Begins like a cellular name but has a letter where pdp_ip0 has its number. The type stays
    // other, so the prefix alone doesn't decide.
    ASSERT_TRUE(SimulatedNetwork::shared().addInterface("pdp_ipx", kInterfaceUp).ok());
    auto odd = nw_path_create(nw_parameters_create());
    odd->interfaceIndex = interfaceIndex("pdp_ipx");
    EXPECT_EQ(nw_path_get_interface_type(odd), kPathInterfaceOther);
    EXPECT_EQ(nw_path_get_interface_type(nullptr), kPathInterfaceOther);
}

// Another program (kestrosctl) changes the device's file; a manager here follows it.
TEST_F(NetworkOfInterestTest, NetworksOfTheDeviceFileAreOfferedChangedAndRemoved) {
    // Written before the manager is made, so the entry must be picked up from the file's existing
    // content, not from a change.
    ASSERT_TRUE(changeNetworksOfInterest([](DeviceNetworksOfInterest& n) {
        n[kNOIInterfaceCellular].considerAlternate = kNWAdviceLevelWeak;
    }));
    auto manager = NetworkOfInterestManager::create();
    NetworkOfInterestPtr cell;
    // Recorder keeps text only. This one also hands out the network itself, which the test needs
    // for adding observers and asking for updates.
    struct Catch : Recorder {
        NetworkOfInterestPtr* into;
        void didStartTrackingNOI(const NetworkOfInterestPtr& n) override {
            *into = n;
            Recorder::didStartTrackingNOI(n);
        }
    };
    auto catcher = std::make_shared<Catch>();
    // Must be set before the delegate can be called, since didStartTrackingNOI writes through the
    // pointer unchecked.
    catcher->into = &cell;
    manager->setDelegate(catcher);
    manager->trackNOIAnyForInterfaceType(kNOIInterfaceCellular, 0);
    drain();
    ASSERT_TRUE(cell) << "the network the file held before the manager was made";
    EXPECT_EQ(cell->considerAlternate(), kNWAdviceLevelWeak);
    std::vector<std::string> told;
    cell->addObserver(kNOIKeyConsiderAlternate, [&](const std::string& key, const std::string& v) { told.push_back(key + "=" + v); });
    // Records the key without its value, so the expected list needs no long timestamp.
    cell->addObserver(kNOIKeyPredictionsGeneratedAt, [&](const std::string& key, const std::string&) { told.push_back(key); });

    NetworkPrediction prediction{int64_t(1'798'700'060'000'000'000), kNOIQualityBest, 0.75, 60};
    // One write changes three fields of the entry. The network object the delegate received
    // earlier is updated in place, and its observers hear of the two properties they watch.
    ASSERT_TRUE(changeNetworksOfInterest([&](DeviceNetworksOfInterest& n) {
        n[kNOIInterfaceCellular].considerAlternate = kNWAdviceLevelStrong;
        n[kNOIInterfaceCellular].predictionsGeneratedAt = int64_t(1'798'700'000'000'000'000);
        n[kNOIInterfaceCellular].predictions = {prediction};
    }));
    drain();
    EXPECT_EQ(told, (std::vector<std::string>{"considerAlternate=2", "predictionsGeneratedAt"}));
    // Starts out holding an error, so a reply that never comes fails the check below; only a
    // callback without an error empties it.
    std::optional<Error> failed{Error("x", 1, "not replied")};
    manager->updatePredictionsForNOI(cell, [&](std::optional<Error> e) { failed = e; });
    drain();
    EXPECT_FALSE(failed);
    EXPECT_EQ(cell->predictions(), std::vector<NetworkPrediction>{prediction});

    // Taking the entry out of the file ends the tracking with "stop 2", and the observers hear
    // nothing more.
    ASSERT_TRUE(changeNetworksOfInterest([](DeviceNetworksOfInterest& n) { n.erase(kNOIInterfaceCellular); }));
    drain();
    EXPECT_EQ(catcher->calls, (std::vector<std::string>{"start 2", "stop 2"}));
    EXPECT_EQ(told.size(), 2u) << "an unchanged property is not told again";
}

// Needs no device: the parser is given the bytes directly.
TEST(NetworksOfInterestFile, MalformedEntriesKeepTheirDefaults) {
    // Each entry is wrong in its own way: a level of -1, an integer where a boolean belongs, a
    // string among the predictions, a string in place of the Cellular dictionary, and an interface
    // name that isn't known.
    const std::string text =
        "<plist><dict><key>WiFi</key><dict><key>considerAlternate</key><integer>-1</integer>"
        "<key>willGetDiscretionaryTrafficInvites</key><integer>1</integer>"
        "<key>predictions</key><array><string>x</string><dict><key>toQuality</key><integer>50</integer></dict></array>"
        "</dict><key>Cellular</key><string>x</string><key>Other</key><dict/></dict></plist>";
    auto parsed = parseNetworksOfInterest(std::vector<uint8_t>(text.begin(), text.end()));
    ASSERT_TRUE(parsed);
    // Cellular and Other yield no entry at all, while Wi-Fi stays in spite of its bad fields.
    ASSERT_EQ(parsed->size(), 1u);
    const auto& wifi = parsed->at(kNOIInterfaceWiFi);
    EXPECT_EQ(wifi.considerAlternate, kNWAdviceLevelNoCase);
    EXPECT_FALSE(wifi.willGetDiscretionaryTrafficInvites);
    // The string is dropped from the list, and the dictionary next to it is kept, with 50 read as
    // fair.
    ASSERT_EQ(wifi.predictions.size(), 1u);
    EXPECT_EQ(wifi.predictions[0].toQuality, kNOIQualityFair);
    const std::string notDictionary = "<plist><array/></plist>";
    // A bad entry costs only itself, but a top level that isn't a dictionary makes the whole parse
    // fail.
    EXPECT_FALSE(parseNetworksOfInterest(std::vector<uint8_t>(notDictionary.begin(), notDictionary.end())));
}

}  // namespace
}  // namespace kestros::net
