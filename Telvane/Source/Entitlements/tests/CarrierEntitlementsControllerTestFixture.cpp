/*
 * Scripts the server side of the controller tests and sets up the controller under test. Requests
 * passed to Transport::send are recorded and stay pending until a test answers the newest one,
 * unless the transport is marked unreachable, when they fail by themselves. SetUp writes the
 * settings and installs the transport and event hooks before start() creates the controller.
 * Completions are posted to the request's queue, so a test has to drain before it looks at the
 * outcome.
 */
#include "Telvane/Source/Entitlements/tests/CarrierEntitlementsControllerTestFixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"

namespace entitlements::controller_tests {

std::shared_ptr<void> Transport::send(const Request& request, kestros::dispatch::QueuePtr queue, Completion completion) {
    sent.push_back({testing::parseJson(request.body), completion, queue, request.url});
    if (unreachable) {
        auto r = std::make_shared<fku::Http::HttpResponse>();
        r->result = fku::Http::ErrorType::kTransportFailed;
        r->transportError = fku::Http::kErrorCannotConnectToHost;
        // Posted instead of called, so that the completion does not run inside send().
        queue->async([completion, r] { completion(r); });
    }
    // A placeholder handle: nothing is tied to its lifetime.
    return std::make_shared<int>(0);
}

void Transport::answerEntitlements(const std::map<std::string, int>& codes) {
    // Needs at least one recorded request. Entries with another action name get no answer, and a
    // name missing from `codes` makes at() throw.
    auto& s = sent.back();
    Json answers = Json::array();
    for (const auto& e : s.body) {
        if (e.value("action-name", "") != "getEntitlement") continue;
        Json entries = Json::array();
        for (const auto& n : e["entitlement-names"])
            entries.push_back({{"entitlement-name", n}, {"entitlement-status", codes.at(n.get<std::string>())}});
        answers.push_back({{"response-id", e["request-id"]}, {"status", 6000}, {"response", entries}});
    }
    auto r = std::make_shared<fku::Http::HttpResponse>();
    r->result = fku::Http::ErrorType::kCompleted;
    r->status = 200;
    const std::string text = answers.dump();
    r->body.assign(text.begin(), text.end());
    // The block copies the completion, so clearing the recorded one later does not affect an
    // answer already queued.
    s.queue->async([c = s.completion, r] { c(r); });
}

void ControllerTest::SetUp() {
    DeviceTest::SetUp();
    writer_ = testing::captureEntitlementLogs();
    writeSettings(0xC0);  // VoLTE (6) and VoWiFi (7)
    transport_ = std::make_shared<Transport>();
    CarrierEntitlementsController::setTransportForTests(transport_);
    CarrierEntitlementsController::setClientEventSinkForTests([this](int32_t event, const Value& payload) {
        events_.emplace_back(event, payload);
    });
    changed_ = event::entitlements::entitlement_changed.connect(
        [this](EntitlementMask, EntitlementMask, EntitlementMask, EntitlementResults) { ++changedCount_; });
}

void ControllerTest::TearDown() {
    changed_.disconnect();
    // The recorded completions may hold references into the controller, so they go first. The
    // drain then runs what is still queued while the transport and the sink, which captures this
    // fixture, are in place.
    for (auto& s : transport_->sent) s.completion = nullptr;
    controller_.reset();
    drain();
    CarrierEntitlementsController::setTransportForTests(nullptr);
    CarrierEntitlementsController::setClientEventSinkForTests(nullptr);
    DeviceTest::TearDown();
}

void ControllerTest::writeSettings(int64_t supported) {
    const auto path = kestros::root::path("/var/mobile/Library/Preferences/com.quillon.carrier.plist");
    std::filesystem::create_directories(path.parent_path());
    Value settings = Value::dictionary({{"ServerAddress", Value(std::string("https://entitlements.example/"))},
                                        {"SupportedEntitlements", Value::integer(supported)}});
    ASSERT_TRUE(kestros::plist::writeFile(path, Value::dictionary({{"CarrierEntitlements", settings}}),
                                          kestros::plist::Format::Xml)
                    .ok());
}

void ControllerTest::start() {
    // The settings file and the hooks must be ready by now. The drain lets the first query go out,
    // so tests can look at the recorded requests right after start().
    controller_ = CarrierEntitlementsControllerCell::createForTests();
    controller_->wifiAvailabilityChanged(true);
    drain();
}

std::vector<Value> ControllerTest::events(int32_t number) const {
    std::vector<Value> out;
    for (const auto& [e, v] : events_)
        if (e == number) out.push_back(v);
    return out;
}

std::string ControllerTest::keychainFile() {
    std::ifstream in(kestros::root::path("/var/Keychains/keychain.db"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace entitlements::controller_tests
