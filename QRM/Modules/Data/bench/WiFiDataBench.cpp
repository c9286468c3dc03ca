// The Wi-Fi data path's own share of two user-visible waits, against an ePDG that answers at
// once: a connection request until "tech active", and a MOBIKE move of the IMS tunnel.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "QRM/Modules/Data/DataServiceController.h"
#include "QRM/Modules/Data/IWLANDataContext.h"
#include "QRM/Modules/Data/TechDataDriver.h"
#include "QRM/Modules/Data/WiFiDataPath.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "kestros/base/Singleton.h"
#include "kestros/kx/Epdg.h"
#include "kestros/net/HostResolver.h"
#include "kestros/net/WiFiManagerClient.h"
#include "kestros/root/Root.h"

namespace {

// Builds a data service on a throwaway device root, with a scripted subscriber, gateway, resolver
// and Wi-Fi client. These hooks are process-wide, so two roots must not live at once; they are set
// before the controller is created and cleared after this object has let go of it.
struct WiFiDataRoot {
    std::string path;
    std::shared_ptr<DataServiceController> controller;
    WiFiDataRoot() {
        path = (std::filesystem::temp_directory_path() / "wifidata-bench-XXXXXX").string();
        // mkdtemp writes the real name over the X's in place, so path later names the directory to
        // remove.
        if (mkdtemp(path.data())) kestros::root::setRoot(path);
        TechDataDriver::setSubscriberSource([] { return TechSubscriber{true, "001010000000001", "001", "01", "u@ims"}; });
        kestros::kx::Epdg::shared().setScript(kestros::kx::EpdgScript());
        // The name follows the 3GPP pattern for the subscriber above: MCC 001 as it is, MNC 01
        // padded to 001. A subscriber with another network code needs a matching entry.
        kestros::net::HostResolver::setTable({{"epdg.epc.mnc001.mcc001.pub.3gppnetwork.org", {{"192.0.2.10"}, {}, 0}}});
        kestros::net::WiFiManagerClient::setDeviceAttached("en0", true);
        setTechSettingsForTests(kestros::plist::Value::dictionary({{"SupportOverCell", true}}));
        // The benchmarks below use contexts 0 and 1, hence two.
        getProductCapabilities().fPdpContextCount = 2;
        controller = DataServiceController::createWithParameters(nullptr);
        setSharedDataService(controller);
        controller->bootstrap();
        controller->getQueue()->sync([&] {
            controller->getTechDataDriver_sync()->handleWifiAvailable(true, {"en0"});
            controller->getTechDataDriver_sync()->setCellularInterfaceName("pdp_ip0");
        });
    }
    ~WiFiDataRoot() {
        controller->setConnectionActive(kDataConnectionMaskAll, false, kDataProtocolFamilyAny, "bench end");
        // The empty block waits its turn on the queue, so the take-down requested before it gets
        // to run while the controller and hooks still exist.
        controller->getQueue()->sync([] {});
        setSharedDataService(nullptr);
        controller.reset();
        setTechSettingsForTests(std::nullopt);
        TechDataDriver::setSubscriberSource(nullptr);
        kestros::net::HostResolver::clearTable();
        kestros::kx::resetForTests();
        kestros::resetSingletonsForTests();
        if (!path.empty()) std::filesystem::remove_all(path);
        kestros::root::setRoot({});
    }
    DataContextState state(int32_t pdp) {
        DataContextState s = kDataContextStateIdle;
        controller->getQueue()->sync([&] { s = controller->getTechDataDriver_sync()->getContext(pdp)->getDataContextState(); });
        return s;
    }
    // Polls without sleeping, so no sleep interval is added to the measured time. There is no time
    // limit: it returns once the wanted state is seen.
    void waitFor(int32_t pdp, DataContextState wanted) {
        while (state(pdp) != wanted) {
        }
    }
};

// Request, resolution (held after the first round), IKE, policies and addresses, "tech active";
// then the way down, which the request needs before the next round.
void BM_ActivationToTechActive(benchmark::State& state) {
    WiFiDataRoot root;
    for (auto _ : state) {
        root.controller->setConnectionActive(kDataConnectionMaskInternet, true, kDataProtocolFamilyAny, "bench");
        root.waitFor(0, kDataContextStateActive);
        root.controller->setConnectionActive(kDataConnectionMaskInternet, false, kDataProtocolFamilyAny, "bench");
        root.waitFor(0, kDataContextStateIdle);
    }
    // One item is a full round, up and down, since both waits lie inside the timed loop.
    state.SetItemsProcessed(state.iterations());
}
// Wall-clock time is what counts, because the work waited for runs through the service's queue.
BENCHMARK(BM_ActivationToTechActive)->UseRealTime();

// The IMS tunnel moved to cellular data and back, each move until the context reports it.
void BM_MobikeMove(benchmark::State& state) {
    WiFiDataRoot root;
    root.controller->setConnectionActive(1u << kDataConnectionIM, true, kDataProtocolFamilyAny, "bench");
    root.waitFor(1, kDataContextStateActive);
    DataContextType target = kDataContextBB;
    for (auto _ : state) {
        root.controller->getQueue()->sync([&] {
            root.controller->getTechDataDriver_sync()->getTunnel(1)->mOBIKEHandoverTo(target, "bench");
        });
        // Starts as the opposite of the target, so the loop below asks the tunnel at least once.
        DataContextType now = target == kDataContextBB ? kDataContextTech : kDataContextBB;
        while (now != target) {
            root.controller->getQueue()->sync([&] { now = root.controller->getTechDataDriver_sync()->getTunnel(1)->getTransportType(); });
        }
        target = target == kDataContextBB ? kDataContextTech : kDataContextBB;
    }
    // One item is a single move: two iterations take the tunnel to cellular data and back.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MobikeMove)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
