#include "QRM/Modules/SMS/Mms/MmsServer.h"

#include <cctype>
#include <ctime>

#include "QRM/Modules/SMS/Mms/MessagingLog.h"
#include "QRM/Modules/SMS/Mms/MmsMessage.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "kestros/time/Clock.h"

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Code points of a UTF-8 text; false when it is not UTF-8.
bool codePoints(const std::string& text, std::vector<std::string>& out) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        const size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || i + n > text.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        out.push_back(text.substr(i, n));
        i += n;
    }
    return true;
}

const char* yesNo(bool b) { return b ? "yes" : "no"; }

}  // namespace

MmsServer::MmsServer(const std::optional<std::string>& text) {
    if (text) setUrl(*text);
}

void MmsServer::setUrl(const std::string& text) {
    const std::string l = lower(text);
    std::string hostPart;
    if (l.rfind("http://", 0) == 0) {
        baseUrl.clear();
        hostPart = text.substr(7);
    } else if (l.rfind("https://", 0) == 0) {
        baseUrl.clear();
        hostPart = text.substr(8);
    } else {
        baseUrl = "http://";
        hostPart = text;
    }
    hostName = hostPart.substr(0, hostPart.find(':'));
    baseUrl += text;
    url = kestros::net::Url::parse(baseUrl);
}

void MmsServer::setProxy(const std::optional<std::string>& host, int16_t port) {
    proxyHost = host.value_or(std::string());
    proxyPort = port;
}

bool MmsServer::prepareMessage(MmsMessage& message, const std::optional<std::string>& transactionId) {
    if (transactionId) {
        message.addHeaderFromText(mms::names::kTransactionId, *transactionId, false);
    } else if (!message.findHeader(mms::names::kTransactionId)) {
        const int64_t seconds = kestros::time::clock().wallNanoseconds() / 1000000000;
        message.addHeaderFromText(mms::names::kTransactionId,
                                  std::to_string(seconds) + "-" + std::to_string(nextTransactionId.fetch_add(1)), false);
    }
    if (!mmsVersion.empty() && !message.findHeader(mms::names::kMmsVersion)) {
        message.addHeaderFromText(mms::names::kMmsVersion, mmsVersion, false);
    }
    if (maxSubjectLength > 0) {
        if (const std::string* subject = message.headerText(mms::names::kSubject);
            subject && static_cast<int32_t>(subject->size()) > maxSubjectLength) {
            std::vector<std::string> chars;
            if (!codePoints(*subject, chars)) {
                messaging::log(2, "Error accessing MMS subject for truncation detection");
            } else {
                const size_t oldBytes = subject->size();
                int n = std::min<int>(maxSubjectLength, static_cast<int>(chars.size()) - 1);
                while (n >= 0) {
                    std::string cut;
                    for (int i = 0; i < n; ++i) cut += chars[static_cast<size_t>(i)];
                    if (static_cast<int32_t>(cut.size()) + 1 <= maxSubjectLength + 1) {
                        messaging::log(1, "MMS subject truncated from {} bytes to {} bytes ({} characters) due to carrier setting",
                                       oldBytes, cut.size(), n);
                        message.setSubject(cut);
                        break;
                    }
                    messaging::log(1, "MMS subject truncation to {} characters failed (partial code-point); trying again...", n);
                    --n;
                }
            }
        }
    }
    if (!explicitInternationalDialingCode.empty()) {
        std::vector<MmsHeader*> to;
        message.findAllHeaders(mms::names::kTo, to);
        std::vector<std::string> values;
        for (MmsHeader* h : to) values.push_back(h->textValue() ? *h->textValue() : std::string());
        for (size_t i = 0; i < values.size(); ++i) message.removeHeader(mms::names::kTo);
        const std::string& code = explicitInternationalDialingCode;
        for (const std::string& v : values) {
            const std::string l = lower(v);
            std::string out = v;
            if (l.size() > 9 && l[0] == '+' && l[1] != '1' && l.find('@') == std::string::npos &&
                l.find("/type=plmn") != std::string::npos) {
                // The three characters after the '+' against the whole code: a code of another
                // length never counts as already present.
                out = l.substr(1, 3) == code ? v.substr(1) : code + v.substr(1);
            }
            message.addTo(out, true);
        }
    }
    return message.prepareForSending();
}

void MmsServer::dump() const {
    auto log = makeStaticLogger("mms.server");
    const fku::LogLevel l = 40;
    if (!log.enabled(l)) return;
    log.log(l, "Base URL: {}", baseUrl);
    log.log(l, "Host name: {}", hostName);
    log.log(l, "UA prof: {}", userAgentProfile);
    log.log(l, "User agent: {}", userAgent);
    log.log(l, "Proxy host: {}", proxyHost);
    log.log(l, "Mms version: {}", mmsVersion);
    log.log(l, "Proxy port: {}", proxyPort);
    log.log(l, "Next transaction id: {}", nextTransactionId.load());
    log.log(l, "Max mms size: {}", maxMessageSize);
    log.log(l, "Max mms subject len: {}", maxSubjectLength);
    log.log(l, "Enable notify response: {}", yesNo(enableNotifyResponse));
    log.log(l, "Enable ack: {}", yesNo(enableAck));
    log.log(l, "Allow reports: {}", yesNo(allowReports));
    log.log(l, "Enable reject mms if too large: {}", yesNo(rejectIfTooLarge));
    log.log(l, "Send reject notification if mmms too large: {}", yesNo(sendRejectNotificationIfTooLarge));
    log.log(l, "Can use transaction id with content location: {}", yesNo(canUseTransactionIdWithContentLocation));
    log.log(l, "Allow fetch from multiple mmscs: {}", yesNo(allowFetchFromMultipleMmscs));
    log.log(l, "Carrier require phone number header name: {}", phoneNumberHeaderName);
    log.log(l, "Explicit Internation dialing code: {}", explicitInternationalDialingCode);
    log.log(l, "Verbose: {}", yesNo(verbose));
    log.log(l, "Number prefix requires international symbol: {}", numberPrefixRequiresInternationalSymbol);
}
