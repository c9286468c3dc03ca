#include "PeltoDiagnostics/Connection/DAConnection.h"

#include "PeltoDiagnostics/Connection/DAConnectionUtilites.h"
#include "PeltoDiagnostics/Support/DALocalizedString.h"
#include "PeltoDiagnostics/Support/DALog.h"

namespace diagnostics {

using kestros::plist::Value;

DAConnection::DAConnection() : rootOfTrust_(DAConnectionUtilites::rootOfTrust()) {}

DAResponseBlock DAConnection::didReceiveResponse() const {
    std::lock_guard lock(mutex_);
    return didReceiveResponse_;
}
void DAConnection::setDidReceiveResponse(DAResponseBlock block) {
    std::lock_guard lock(mutex_);
    didReceiveResponse_ = std::move(block);
}
std::optional<kestros::net::URLRequest> DAConnection::request() const {
    std::lock_guard lock(mutex_);
    return request_;
}
void DAConnection::setRequest(std::optional<kestros::net::URLRequest> request) {
    std::lock_guard lock(mutex_);
    request_ = std::move(request);
}
int64_t DAConnection::networkDisconnectedRetryCount() const {
    std::lock_guard lock(mutex_);
    return networkDisconnectedRetryCount_;
}
void DAConnection::setNetworkDisconnectedRetryCount(int64_t count) {
    std::lock_guard lock(mutex_);
    networkDisconnectedRetryCount_ = count;
}
bool DAConnection::retryOnNetworkDisconnected() const {
    std::lock_guard lock(mutex_);
    return retryOnNetworkDisconnected_;
}
void DAConnection::setRetryOnNetworkDisconnected(bool retry) {
    std::lock_guard lock(mutex_);
    retryOnNetworkDisconnected_ = retry;
}

namespace {

// A JSON POST of body; none (no request) when the body cannot be written as JSON.
std::optional<kestros::net::URLRequest> jsonPost(const std::string& endpoint, const Value& body,
                                                 const std::optional<std::string>& sessionID) {
    std::optional<DAError> error;
    std::string json = DAConnectionUtilites::jsonSerializeObject(body, &error);
    if (json.empty()) return std::nullopt;
    auto request = DAConnectionUtilites::postRequestForEndpoint(endpoint, sessionID);
    if (request) request->body.assign(json.begin(), json.end());
    return request;
}

}  // namespace

DASessionExistsConnection::DASessionExistsConnection(std::vector<std::string> serialNumbers,
                                                     std::optional<std::string> ticket)
    : serialNumbers_(std::move(serialNumbers)), ticket_(std::move(ticket)) {
    generateRequest();
}

void DASessionExistsConnection::generateRequest() {
    std::vector<Value> entries;
    for (const auto& serial : serialNumbers_) {
        std::vector<kestros::plist::Entry> e;
        auto hash = DAConnectionUtilites::uuidHashFromString(serial);
        e.emplace_back("identifier", hash ? Value(*hash) : Value::null());
        if (ticket_ && *ticket_ != "IN_CURRENT_SESSION") e.emplace_back("ticketNumber", Value(*ticket_));
        entries.push_back(Value::dictionary(std::move(e)));
    }
    std::optional<DAError> error;
    std::string json = DAConnectionUtilites::jsonSerializeObject(Value::array(std::move(entries)), &error);
    auto request = DAConnectionUtilites::postRequestForEndpoint("session", std::nullopt);
    if (json.empty()) {
        DALog(kDALogError, "[ERROR] JSON serialization failed with error: {}", error ? error->description() : "");
    }
    if (request) request->body.assign(json.begin(), json.end());
    setRequest(std::move(request));
}

DALocalizationConnection::DALocalizationConnection() { generateRequest(); }

std::filesystem::path DALocalizationConnection::fileDownloadLocationURL() const { return DADownloadedStringsTablePath(); }

void DALocalizationConnection::generateRequest() {
    setRequest(DAConnectionUtilites::getRequestForEndpoint("assets/strings", std::nullopt));
}

DAEnrollConnection::DAEnrollConnection(std::string serialNumber) : serialNumber_(std::move(serialNumber)) {
    generateRequest();
}

void DAEnrollConnection::generateRequest() {
    setRequest(jsonPost("enroll", Value::dictionary({{"identifier", Value(serialNumber_)}}), std::nullopt));
}

DAProfileConnection::DAProfileConnection(Value profile, std::optional<std::string> sessionID)
    : profile_(std::move(profile)), sessionID_(std::move(sessionID)) {
    generateRequest();
}

void DAProfileConnection::generateRequest() { setRequest(jsonPost("profile", profile_, sessionID_)); }

DAClientStatusConnection::DAClientStatusConnection(Value clientStatus, std::optional<std::string> sessionID)
    : clientStatus_(std::move(clientStatus)), sessionID_(std::move(sessionID)) {
    generateRequest();
}

void DAClientStatusConnection::generateRequest() { setRequest(jsonPost("clientstatus", clientStatus_, sessionID_)); }

DATestResultsConnection::DATestResultsConnection(Value testResults, std::optional<std::string> sessionID)
    : testResults_(std::move(testResults)), sessionID_(std::move(sessionID)) {
    generateRequest();
}

void DATestResultsConnection::generateRequest() { setRequest(jsonPost("results", testResults_, sessionID_)); }

DAFileUploadConnection::DAFileUploadConnection(std::filesystem::path filePath, std::string fileSequence,
                                               std::string totalFiles, Value testID, std::string dataID,
                                               std::optional<std::string> sessionID)
    : filePath_(std::move(filePath)),
      fileSequence_(std::move(fileSequence)),
      totalFiles_(std::move(totalFiles)),
      testID_(std::move(testID)),
      dataID_(std::move(dataID)),
      sessionID_(std::move(sessionID)) {
    generateRequest();
}

void DAFileUploadConnection::generateRequest() {
    const std::string endpoint = "results/" + DATestIDText(testID_) + "/data/" + dataID_;
    setRequest(DAConnectionUtilites::postRequestForEndpoint(endpoint, filePath_, fileSequence_, totalFiles_, sessionID_));
}

std::string DATestIDText(const Value& testID) {
    if (testID.isString()) return testID.stringValue();
    if (testID.isNumber()) {
        const double d = testID.asDouble();
        if (d == static_cast<double>(testID.asInt64())) return std::to_string(testID.asInt64());
        return fmt::format("{}", d);
    }
    return "(null)";
}

}  // namespace diagnostics
