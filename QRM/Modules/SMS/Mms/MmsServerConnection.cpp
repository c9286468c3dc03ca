#include "QRM/Modules/SMS/Mms/MmsServerConnection.h"

#include "QRM/Modules/Data/ConnectionAliveStatus.h"

#include <algorithm>
#include <cctype>

#include "QRM/Modules/SMS/Mms/MessagingLog.h"
#include "QRM/Modules/SMS/Mms/MmsMessage.h"
#include "QRM/Modules/SMS/Mms/MmsPdu.h"
#include "QRM/Modules/Common/SettingsModel.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/runloop/Timer.h"

namespace net = kestros::net;

namespace {
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

MmsServerConnectionDelegate::~MmsServerConnectionDelegate() = default;

const std::string& MmsServerConnection::defaultUserAgent() {
    static const std::string* agent = [] {
        std::string a = "HandrelOS";
        const std::string version = kestros::device::productVersion();
        if (!version.empty()) {
            a += "/" + version;
            const std::string build = kestros::device::buildVersion();
            if (!build.empty()) a += " (" + build + ")";
        }
        return new std::string(a);
    }();
    return *agent;
}

const std::string& MmsServerConnection::defaultUserAgentProfile() {
    static const std::string* profile = new std::string("http://uaprof.handrel.invalid/wrist/mms.rdf");
    return *profile;
}

MmsServerConnection::MmsServerConnection(std::shared_ptr<MmsServer> server, int64_t interval, int64_t maximum)
    : server_(std::move(server)), interval_(interval), maximum_(maximum), policy_(interval, maximum),
      timeout_(policy_.timeout()) {
    if (!hasRadioModels(kOwnNumberRadioModel)) return;
    QRMRadioModule* radio = getRadioModule();
    std::shared_ptr<SettingsModel> settings = radio ? radio->getSettingsModel() : nullptr;
    ownNumber_ = readOwnNumber(settings.get());
}

QRMPhoneNumber MmsServerConnection::readOwnNumber(SettingsModel* settings) {
    if (!settings) return QRMPhoneNumber();
    std::string label;
    QRMPhoneNumber number;
    bool found = false;
    bool editable = false;
    bool flag = false;
    if (!settings->getPhoneNumber(0, label, number, found, editable, flag) || !found) return QRMPhoneNumber();
    return number;
}

MmsServerConnection::~MmsServerConnection() { close(false); }

bool MmsServerConnection::sendMessage(MmsMessage& message, const std::optional<std::string>& transactionId) {
    MmsPduEncoder encoder;
    return sendMessage(message, encoder, transactionId);
}

bool MmsServerConnection::sendMessage(MmsMessage& message, MmsPduEncoder& encoded,
                                      const std::optional<std::string>& transactionId) {
    if (!server_ || !server_->prepareMessage(message, transactionId)) return false;
    message.log(1);
    if (!encoded.encodeMessage(message)) return false;
    if (!server_->url) {
        messaging::log(2, "no MMSC URL");
        return false;
    }
    net::HttpRequest request;
    request.method = "POST";
    request.url = *server_->url;
    request.setHeader("Content-Type", "application/vnd.wap.mms-message");
    request.body = encoded.bytes();
    return open(std::move(request));
}

bool MmsServerConnection::retrieve(const std::string& text) {
    messaging::log(1, "Retrieving MMS from path: {}", text);
    // Only http and https locations: a pushed location must not pick another scheme.
    auto url = net::Url::parse(text);
    if (!url) {
        messaging::log(2, "ERROR: Couldn't create url to retrieve message");
        return false;
    }
    net::HttpRequest request;
    request.method = "GET";
    request.url = *url;
    return open(std::move(request));
}

bool MmsServerConnection::open(net::HttpRequest request) {
    const MmsServer& s = *server_;
    const std::string& agent = s.userAgent.empty() ? defaultUserAgent() : s.userAgent;
    if (s.userAgentProfile.empty()) {
        messaging::log(1, "MMS UAProf = {}", defaultUserAgentProfile());
        request.setHeader("X-Wap-Profile", defaultUserAgentProfile());
    } else {
        request.setHeader("X-Wap-Profile", s.userAgentProfile);
    }
    request.setHeader("Accept-Charset", "*");
    std::string accept;
    for (const auto& t : accepted_) accept += (accept.empty() ? "" : ",") + t;
    request.setHeader("Accept", accept.empty() ? "*" : accept);
    request.setHeader("Accept-Language", "*");
    request.setHeader("Accept-Encoding", "identity");
    messaging::log(1, "Using user-agent: [{}]", agent);
    request.setHeader("User-Agent", agent);
    // The subscriber's number goes only to the configured centre, never to a host a push named.
    const std::string own = ownNumber_.getDigits();
    if (!s.phoneNumberHeaderName.empty() && !own.empty()) {
        if (s.url && lower(s.url->host) == lower(request.url.host)) {
            request.setHeader(s.phoneNumberHeaderName, ownNumber_.digitsWithInternationalPrefix());
            messaging::log(1, "Added header [{}]", s.phoneNumberHeaderName);
        } else {
            messaging::log(1, "Not adding header [{}]: request is not for the configured MMSC",
                           s.phoneNumberHeaderName);
        }
    }
    const std::string target = request.url.text;
    stream_ = net::HttpReadStream::create(std::move(request));
    if (!s.proxyHost.empty() && !stream_->setProxy(s.proxyHost, s.proxyPort)) {
        makeStaticLogger(kQRMLogModuleMms).log(80, "unable to set proxy on stream");
    }
    if (!stream_->setClient([this](net::HttpReadStream&, net::StreamEvent e) { handleEvent(e); })) {
        messaging::log(2, "CFReadStreamSetClient failed");
        stream_.reset();
        status_ = kNotStarted;
        return false;
    }
    loop_ = kestros::runloop::RunLoop::current();
    stream_->schedule(loop_, kRunLoopMode);
    if (!s.proxyHost.empty()) {
        messaging::log(1, "Connecting to proxy {}:{} for MMSC {}", s.proxyHost, s.proxyPort, target);
    } else {
        messaging::log(1, "Connecting to MMSC {}...", target);
    }
    armTimer();
    if (!stream_->open()) {
        failWithStreamError(kNotStarted);
        return false;
    }
    return true;
}

void MmsServerConnection::armTimer() {
    removeTimer();
    if (!loop_) return;
    timer_ = kestros::runloop::Timer::create(std::chrono::seconds(timeout_), kestros::time::Duration::zero(),
                                             [this](kestros::runloop::Timer&) { timerFired(); });
    loop_->addTimer(timer_, kRunLoopMode);
}

void MmsServerConnection::removeTimer() {
    if (!timer_) return;
    if (loop_) loop_->removeTimer(timer_, kRunLoopMode);
    timer_->invalidate();
    timer_.reset();
}

std::string MmsServerConnection::policyState() const { return formatKeepAliveStatus(policy_); }

void MmsServerConnection::handleEvent(net::StreamEvent event) {
    removeTimer();
    if (policy_.isTrickleMode()) {
        messaging::log(1, "Coming out of the trickle mode because stream event {} got handled, policy state - {}",
                       static_cast<int>(event), policyState());
        const bool valid = policy_.isValid();
        resetPolicy();
        if (!valid) policy_.invalidate();
    }
    switch (event) {
    case net::StreamEvent::OpenCompleted:
        messaging::log(0, "open completed");
        break;
    case net::StreamEvent::HasBytesAvailable:
        if (policy_.isValid()) {
            messaging::log(1, "Invalidating connection alive policy, we got response from the server");
            policy_.invalidate();
        }
        readData();
        break;
    case net::StreamEvent::ErrorOccurred:
        failWithStreamError(kStreamError);
        break;
    case net::StreamEvent::EndEncountered:
        close(true);
        break;
    default:
        break;
    }
    if (stream_) armTimer();
}

void MmsServerConnection::readData() {
    const size_t before = body_.size();
    body_.resize(before + 4096);
    const long n = stream_->read(body_.data() + before, 4096);
    if (n < 0) {
        body_.resize(before);
        messaging::log(2, "error reading data");
        failWithStreamError(kStreamError);
        return;
    }
    body_.resize(before + static_cast<size_t>(n));
    if (n == 0) {
        messaging::log(1, "Finished reading data");
        close(true);
    } else {
        const int32_t limit = std::max(server_->maxMessageSize, kMinimumReceiveLimit);
        if (body_.size() > static_cast<size_t>(limit)) {
            messaging::log(2, "Aborting download of MMS PDU > max receive size ({} > {} bytes)", body_.size(), limit);
            close(false);
            status_ = kTooLarge;
        }
    }
    if (delegate_) {
        delegate_->bytesReceived(body_.size());
        delegate_->connectionActivity(timeout_);
    }
}

void MmsServerConnection::failWithStreamError(int32_t code) {
    if (stream_ && stream_->error()) {
        const auto& e = *stream_->error();
        messaging::log(2, "Error occurred: ({}:{}) \"{}\"", e.domain(), e.code(), e.localizedDescription());
    }
    close(false);
    status_ = code;
}

void MmsServerConnection::handleResponseHeader() {
    auto header = stream_->responseHeader();
    if (!header) {
        messaging::log(2, "no HTTP response header");
        status_ = kNoResponseHeader;
        return;
    }
    status_ = header->status;
    if (isSuccessStatus(status_)) {
        if (auto type = header->field("Content-Type"); type && type->size() <= 1023 && !accepted_.empty()) {
            const std::string l = lower(*type);
            if (std::find(accepted_.begin(), accepted_.end(), l) == accepted_.end()) {
                messaging::log(2, "Unexpected content type {} in HTTP response", l);
                status_ = kUnacceptedContentType;
            }
        }
        return;
    }
    messaging::log(2, "MMSC response = {}", status_);
    messaging::log(2, "responseStatusLine = {}", header->statusLine);
    statusLine_ = header->statusLine;
    if (body_.size() <= 159) messaging::log(2, "body = {} bytes", body_.size());
}

void MmsServerConnection::close(bool parseResponse) {
    if (stream_) {
        auto stream = stream_;
        stream->close();
        stream->unschedule();
        stream->clearClient();
        if (parseResponse) handleResponseHeader();
        stream_.reset();
    }
    removeTimer();
}

void MmsServerConnection::timeOut() {
    messaging::log(2, "MMSC connection timed out");
    status_ = kTimedOut;
    close(false);
}

void MmsServerConnection::timerFired() {
    timer_.reset();
    if (!policy_.isValid()) {
        messaging::log(1, "Timing out, connection policy is not valid");
        return timeOut();
    }
    if (!stream_) {
        messaging::log(1, "Timing out, stream object is null");
        return timeOut();
    }
    if (stream_->nativeSocket() < 0) {
        messaging::log(1, "Timing out, failed to get native socket handle");
        return timeOut();
    }
    uint32_t pending = 0;
    if (!stream_->unsentBytes(pending)) {
        messaging::log(1, "Timing out, failed to get the pending bytes in the socket buffer");
        return timeOut();
    }
    policy_.check(pending);
    if (!policy_.isAlive()) {
        messaging::log(1, "Timing out, connection is dead.");
        return timeOut();
    }
    if (delegate_) {
        messaging::log(1, "Trickle mode, grabbing the power lock");
        delegate_->connectionActivity(policy_.timeout());
    }
    messaging::log(0, "Timer callback, connection policy object state: {}", policyState());
    timeout_ = policy_.timeout();
    armTimer();
}

void MmsServerConnection::pollWrittenBytes() {
    // A closed stream has no count: reporting 0 would look like a restarted upload.
    if (!stream_) return;
    const uint64_t written = stream_->bodyBytesWritten();
    if (written == lastWritten_) return;
    lastWritten_ = written;
    if (delegate_) {
        delegate_->bytesSent(written);
        delegate_->connectionActivity(timeout_);
    }
    if (stream_) armTimer();
}

int32_t MmsServerConnection::getStatus() {
    if (!loop_) loop_ = kestros::runloop::RunLoop::current();
    while (status_ == 0 && policy_.isAlive() && stream_) {
        const auto r = loop_->runInMode(kRunLoopMode, std::chrono::seconds(timeout_), true);
        if (r == kestros::runloop::RunResult::HandledSource) {
            pollWrittenBytes();
            if (policy_.isTrickleMode() && policy_.isValid()) {
                messaging::log(0, "Trickle mode ended because bytes were written, policy state - {}", policyState());
                resetPolicy();
            }
        } else if (r == kestros::runloop::RunResult::Finished) {
            break;
        }
    }
    close(false);
    if (status_ == 0) status_ = kNotStarted;
    // Let what the exchange left in the mode run out, for a bounded time.
    const int64_t start = kestros::time::clock().monotonicNanoseconds();
    constexpr int64_t kDrainLimit = 6'000'000'000LL;
    for (;;) {
        const int64_t left = kDrainLimit - (kestros::time::clock().monotonicNanoseconds() - start);
        if (left <= 0) {
            messaging::log(1, "Timed out while waiting for the run loop to reach finished state");
            break;
        }
        const auto slice = std::min<int64_t>(left, 5'000'000'000LL);
        const auto r = loop_->runInMode(kRunLoopMode, std::chrono::nanoseconds(slice), false);
        if (r == kestros::runloop::RunResult::Finished) break;
    }
    return status_;
}

std::unique_ptr<MmsMessage> MmsServerConnection::getResponse(MmsPduDecoder* decoder) {
    getStatus();
    if (!isSuccessStatus(status_) || body_.empty()) return nullptr;
    messaging::log(1, "decoding {} byte response", body_.size());
    // The centre's answers are read strictly unless the caller brings its own reader.
    MmsPduDecoder own;
    own.setStrict(true);
    MmsPduDecoder& d = decoder ? *decoder : own;
    d.reset(body_.data(), body_.size());
    auto message = d.decodeMessage(true, true);
    if (!message) d.dumpPdu("received_pdu");
    return message;
}
