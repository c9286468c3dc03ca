#include "Telvane/Source/Entitlements/tests/HttpCommandDriverTestFixture.h"

#include <filesystem>

#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"

namespace entitlements::driver_tests {

void writeCarrierSettings(Value entitlements) {
    const auto path = kestros::root::path("/var/mobile/Library/Preferences/com.quillon.carrier.plist");
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(kestros::plist::writeFile(path, Value::dictionary({{"CarrierEntitlements", std::move(entitlements)}}),
                                          kestros::plist::Format::Xml)
                    .ok());
}

void RecordingClient::handleEntitlementQueryResult(const EntitlementResults& results) {
    std::lock_guard<std::mutex> lock(r->mutex);
    r->calls.push_back("query");
    r->queries.push_back(results);
    r->changed.notify_all();
}
void RecordingClient::handleSetEntitlementResult(EventCause cause, std::shared_ptr<const SetEntitlementResults>) {
    r->calls.push_back(std::string("set:") + toString(cause));
    r->setCauses.push_back(cause);
}
void RecordingClient::handleGetProvisioningResult(EventCause c, std::shared_ptr<const GetProvisioningResults>) {
    r->calls.push_back(std::string("getprov:") + toString(c));
}
void RecordingClient::handleSetProvisioningResult(EventCause c, std::shared_ptr<const SetProvisioningResults>) {
    r->calls.push_back(std::string("setprov:") + toString(c));
}
void RecordingClient::handleRegisteredLocationStatusResult(EventCause c, std::shared_ptr<const GetPSASResult>) {
    r->calls.push_back(std::string("psas:") + toString(c));
}
void RecordingClient::handleEnablePushNotificationResult(EventCause, const EnablePushNotificationResult&) {}
void RecordingClient::handleDisablePushNotificationResult(EventCause, const DisablePushNotificationResult&) {}
void RecordingClient::handlePhoneNumberResult(const PhoneNumberResult&) { r->calls.push_back("phone"); }
void RecordingClient::handleAuthenticationTokens(std::optional<std::vector<uint8_t>> t, std::optional<std::vector<uint8_t>>,
                                                 std::optional<AuthenticationResponseData> data) {
    r->calls.push_back(t ? "tokens" : "no-tokens");
    r->authentications.push_back(std::move(data));
}
void RecordingClient::handleUsageStatusResult(const AccountInfoResult&, bool ok) {
    r->calls.push_back(ok ? "usage:1" : "usage:0");
}
void RecordingClient::handleUpdatePushTokenResult(bool) {}
void RecordingClient::handleVVMAccountStatusResult(const std::map<int, std::string>&) {}

std::shared_ptr<void> ScriptedTransport::send(const Request& request, kestros::dispatch::QueuePtr queue, Completion completion) {
    sent.push_back({request, testing::parseJson(request.body), completion, queue});
    return std::make_shared<int>(0);
}

void ScriptedTransport::answer(int status, const std::string& body, int transportError) {
    auto response = std::make_shared<fku::Http::HttpResponse>();
    response->result = transportError ? fku::Http::ErrorType::kTransportFailed : fku::Http::ErrorType::kCompleted;
    response->status = status;
    response->transportError = transportError;
    response->body.assign(body.begin(), body.end());
    auto& s = sent.back();
    s.queue->async([c = s.completion, response] { c(response); });
}

int ScriptedTransport::idOf(const std::string& action) const {
    for (const auto& e : sent.back().body)
        if (e.value("action-name", "") == action) return e["request-id"].get<int>();
    return -1;
}

void HttpCommandDriverTest::SetUp() {
    DeviceTest::SetUp();
    writer_ = testing::captureEntitlementLogs();
    writeCarrierSettings(Value::dictionary({{"ServerAddress", Value(std::string("https://entitlements.example/api"))},
                                            {"ProtocolVersion", Value(std::string("1"))}}));
    transport_ = std::make_shared<ScriptedTransport>();
    client_ = std::make_shared<RecordingClient>();
    driver_ = HttpCommandDriver::create(kDriverContextCell, 1, transport_);
    driver_->setClient(client_);
    driver_->start();
    driver_->wifiAvailabilityChanged(true);
    drain();
}

void HttpCommandDriverTest::TearDown() {
    transport_->sent.clear();  // unanswered completions hold the driver
    driver_.reset();
    drain();
    DeviceTest::TearDown();
}

bool HttpCommandDriverTest::logged(const std::string& text) {
    drain();
    return writer_->contains(text);
}

EntitlementMask mask(std::initializer_list<int> types) {
    EntitlementMask m;
    for (int t : types) m.set(t);
    return m;
}

}  // namespace entitlements::driver_tests
