#include "QRM/Modules/SMS/Source/Technology/GSMModel.h"

#include <atomic>
#include <cctype>

#include "QRM/Modules/SMS/Mms/MmsPdu.h"
#include "QRM/Modules/SMS/SmsHelpers.h"
#include "QRM/Modules/SMS/SmsInterface.h"
#include "QRM/Source/Common/QRMAssert.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/Sms/SmsPduEncoder.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "kestros/fku/TextConverter.h"

namespace sms {
namespace {

using fku::TextConverter;

std::atomic<uint8_t> gMessageReference{0};
std::atomic<uint8_t> gConcatenationReference{0};

fku::StaticLogger smsLog() { return makeStaticLogger(kQRMLogModuleSms); }

TextConverter::Ucs2ToGsm7Tables tableFor(TextEncoding e) {
    QRM_ASSERT(e >= TextEncoding::kGsm7 && e <= TextEncoding::kBestGuess);
    switch (e) {
    case TextEncoding::kISOLatin1: return TextConverter::kLatin1Tables;
    case TextEncoding::kISOLatin5: return TextConverter::kTurkishTables;
    case TextEncoding::kISOLatinGreek: return TextConverter::kGreekTables;
    default: return TextConverter::kDefaultTables;
    }
}

bool isGsmFamily(TextEncoding e) {
    return e == TextEncoding::kGsm7 || e == TextEncoding::kISOLatin1 || e == TextEncoding::kISOLatin5 ||
           e == TextEncoding::kISOLatinGreek;
}

struct Char {
    int64_t code;
    size_t bytes;
};

std::vector<Char> chars(const std::string& text) {
    std::vector<Char> out;
    TextConverter c;
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
        if (i + n > text.size()) n = text.size() - i;
        c.setSource(text.data() + i, n);
        c.pushConversion(TextConverter::kUtf8ToCodes);
        out.push_back({c.nextCode(), n});
        c.popConversion();
        i += n;
    }
    return out;
}

// UTF-8 to code page 949 octets; none when the text is not UTF-8 or gives nothing.
std::optional<std::string> toKsc(const std::string& utf8) {
    std::string out;
    if (!mms::charset::convertText(utf8, out, mms::charset::kUtf8, mms::charset::kKsc5601) || out.empty()) {
        return std::nullopt;
    }
    return out;
}

}  // namespace

const char* encodingName(TextEncoding e) {
    switch (e) {
    case TextEncoding::kGsm7: return "7bitGSM";
    case TextEncoding::kUnicode: return "Unicode";
    case TextEncoding::kKorean: return "Korean";
    case TextEncoding::kISOLatin1: return "Latin1";
    case TextEncoding::kBinary: return "Binary";
    case TextEncoding::kISOLatin5: return "Latin5";
    case TextEncoding::kISOLatinGreek: return "Greek";
    case TextEncoding::k7BitAscii: return "7bitASCII";
    case TextEncoding::kBestGuess: return "BestGuess";
    }
    return "?";
}

uint8_t GSMModel::nextConcatenationReference() { return static_cast<uint8_t>(gConcatenationReference.fetch_add(1) + 1); }

GSMModel::GSMModel(std::shared_ptr<const CarrierSettingsBase> carrier, bool imsAgent)
    : carrier_(std::move(carrier)), imsAgent_(imsAgent) {}

GSMModel::GSMModel(int creatorTag, const SmsPduDecoder& d, bool imsAgent) : imsAgent_(imsAgent) {
    outgoing_ = false;
    creatorTag_ = creatorTag;
    body_ = d.getBody();
    sender_ = d.getOriginatingAddress().addInternationalPrefix(d.getOriginatingAddress().getDigits());
    shortMessageType0_ = d.isShortMessageType0();
    replaceType_ = d.getReplaceType();
    returnCall_ = d.isReturnCallMessage();
    sourcePort_ = d.getSourcePort();
    destinationPort_ = d.getDestinationPort();
    timestamp_ = d.getTimestamp();
    concatenated_ = d.isConcatenated();
    concatReference_ = d.getConcatenationReference();
    concatSequence_ = d.getConcatenationSequence();
    concatTotal_ = d.getConcatenationTotal();
    protocolIdentifier_ = d.getProtocolIdentifier();
    switch (d.getEncoding()) {
    case TextConverter::kGsm7: encoding_ = TextEncoding::kGsm7; break;
    case TextConverter::k8Bit: encoding_ = TextEncoding::kBinary; break;
    case TextConverter::kUcs2: encoding_ = TextEncoding::kUnicode; break;
    case TextConverter::kKsc5601: encoding_ = TextEncoding::kKorean; break;
    }
    messageClass_ = d.getMessageClass();
    replyPath_ = d.isReplyPath();
    serviceCenter_ = d.getServiceCenterAddress();
    if (imsAgent_) {
        waitingPresent_ = d.isMessageWaitingPresent();
        waitingActive_ = d.isMessageWaitingActive();
        waitingCountPresent_ = d.isSpecialIndicationPresent();
        waitingCount_ = d.getSpecialMessageCount();
    }
    dumpDetails();
}

void GSMModel::setDestAddress(const std::string& address) {
    destination_ = address;
    // Addresses are personal data: the log gives their length, not their digits.
    smsLog().log(40, "In GSMModel::setDestAddress with address <{} characters>", destination_.size());
    if (carrier_) applyOutgoingSmsPrefix(*carrier_, destination_);
    smsLog().log(40, "Final address was <{} characters>", destination_.size());
}

void GSMModel::setBody(const std::string& body, TextEncoding encoding) {
    body_ = body;
    if (encoding != TextEncoding::kBinary) {
        while (!body_.empty() && std::isspace(static_cast<unsigned char>(body_.back()))) body_.pop_back();
    }
    encoding_ = encoding;
}

bool GSMModel::setRawPdu(const std::vector<uint8_t>& tpdu) {
    rawPdu_ = tpdu;
    rawPduSet_ = true;
    return true;
}

int GSMModel::replyOctets() const {
    std::string t = replyAddress_;
    if (!t.empty() && t[0] == '+') t.erase(0, 1);
    return static_cast<int>(((t.size() + 1) / 2) & 0xFF);
}

TextEncoding GSMModel::resolveEncoding(TextEncoding e, const std::string& body) const {
    if (e != TextEncoding::kKorean && e != TextEncoding::kISOLatin1 && e != TextEncoding::kISOLatin5 &&
        e != TextEncoding::kISOLatinGreek && e != TextEncoding::kBestGuess) {
        return e;
    }
    TextConverter c;
    c.setSource(body);
    c.pushConversion(TextConverter::kUtf8ToCodes);
    c.pushConversion(TextConverter::kCodesToGsm7, tableFor(e));
    c.readChars();
    if (c.exceptionOccurred()) return e == TextEncoding::kKorean ? TextEncoding::kKorean : TextEncoding::kUnicode;
    if (e == TextEncoding::kBestGuess || e == TextEncoding::kKorean) return TextEncoding::kGsm7;
    return e;
}

bool GSMModel::needsSplitGsm7(const std::string& text, int capacity, TextEncoding e) const {
    QRM_ASSERT(isGsmFamily(e));
    int sum = 0;
    for (const Char& c : chars(text)) {
        sum += TextConverter::getGsm7EncodedSize(static_cast<uint32_t>(c.code), tableFor(e));
        if ((sum + 6) / 8 > capacity) return true;
    }
    return false;
}

std::vector<size_t> GSMModel::splitGsm7Segments(const std::string& text, int a, bool attach, TextEncoding e) const {
    std::vector<size_t> segments;
    int capacity = attach ? a - (replyOctets() + 4) : a;
    int sum = 0;
    size_t bytes = 0;
    for (const Char& c : chars(text)) {
        const int s = TextConverter::getGsm7EncodedSize(static_cast<uint32_t>(c.code), tableFor(e));
        if ((sum + s + 6) / 8 > capacity && bytes > 0) {
            segments.push_back(bytes);
            bytes = 0;
            sum = 0;
            capacity = a;
        }
        sum += s;
        bytes += c.bytes;
    }
    if (bytes > 0) segments.push_back(bytes);
    return segments;
}

std::vector<size_t> GSMModel::splitKsc5601Segments(const std::string& body, int a, bool attach) const {
    // The body is already code page 949 octets: a segment never ends inside a two-octet character.
    std::vector<size_t> segments;
    int capacity = attach ? a - (replyOctets() + 4) : a;
    size_t i = 0;
    while (i < body.size()) {
        size_t n = 0;
        while (i + n < body.size()) {
            const size_t w = static_cast<unsigned char>(body[i + n]) >= 0x80 ? 2 : 1;
            if (n + w > static_cast<size_t>(capacity)) break;
            n += w;
        }
        if (n == 0) n = std::min(body.size() - i, static_cast<size_t>(capacity > 1 ? capacity - 1 : 1));
        segments.push_back(n);
        i += n;
        capacity = a;
    }
    return segments;
}

std::vector<size_t> GSMModel::splitBinarySegments(size_t n, int a, bool attach) const {
    std::vector<size_t> segments;
    const int c = attach ? replyOctets() + 4 : 0;
    while (n > 0) {
        const size_t take = n <= static_cast<size_t>(a - c) ? n : static_cast<size_t>(a - c - 1);
        segments.push_back(take);
        n -= take;
    }
    return segments;
}

void GSMModel::assignMessageReference() { messageReference_ = gMessageReference.fetch_add(1); }

void GSMModel::pushPdu(const std::string& text, size_t offset, size_t length, TextEncoding e, bool concat, int total,
                       int sequence, bool reply) {
    std::unique_ptr<SmsPduEncoder> encoder;
    if (imsAgent_) {
        auto agent = std::make_unique<AgentSmsPduEncoder>();
        assignMessageReference();
        agent->setMessageReference(getMessageReference());
        encoder = std::move(agent);
    } else {
        encoder = std::make_unique<SmsPduEncoder>();
    }
    encoder->setDestAddress(QRMPhoneNumber(destination_));
    if (validitySet_) encoder->setValidityPeriod(validity_);
    if (serviceCenter_ != QRMPhoneNumber()) encoder->setSmscAddress(serviceCenter_);
    if (concat) encoder->setConcatenation(total, sequence, concatReference_);
    if (reply) encoder->setReplyAddress(replyAddress_);
    encoder->encode(text.data() + offset, length, e);
    int tpduLength = 0;
    std::string hex = encoder->getPdu(tpduLength);
    pdus_.push_back({tpduLength, std::move(hex)});
}

int32_t GSMModel::encodePdus(bool b) {
    if (rawPduSet_) {
        int length = 0;
        if (imsAgent_) {
            assignMessageReference();
            AgentSmsPduEncoder agent;
            agent.setSmscAddress(serviceCenter_);
            agent.encodeRpDataWithTpdu(rawPdu_, static_cast<int>(rawPdu_.size()));
            std::string hex = agent.getPdu(length);
            pdus_.push_back({length, std::move(hex)});
        } else {
            SmsPduEncoder e;
            e.setSmscAddress(serviceCenter_);
            e.encodeRawTpdu(rawPdu_);
            std::string hex = e.getPdu(length);
            pdus_.push_back({length, std::move(hex)});
        }
        return kNoError;
    }
    kscFailed_ = false;
    pdus_.clear();
    const TextEncoding e = resolveEncoding(encoding_, body_);
    encoding_ = e;
    const int r = replyOctets();
    const int g = b ? r + 5 : 0;
    const int l = 140 - g;
    std::vector<size_t> segments;
    bool split = false;
    switch (e) {
    case TextEncoding::kUnicode: {
        if (carrier_) convertEmojiCodePoints(*carrier_, body_, false);
        if (static_cast<int>(fku::TextConverter::countCharactersInUtf8Message(body_.data(), body_.size())) > l / 2) {
            segments = splitUcs2Segments(body_, 134, 2, b ? r + 4 : 0);
            split = true;
        }
        smsLog().log(40, "sending Ucs2 SMS of body (length {}) in {} segments", body_.size(), segments.size());
        break;
    }
    case TextEncoding::kKorean: {
        auto ksc = toKsc(body_);
        if (!ksc) {
            kscFailed_ = true;
            smsLog().log(40, "error sending KSC-5601 SMS (conversion failed)");
            mtx::metrics::submitSmsSendEndMetric(kDataCodingSchemeNotSupported, 95);
            return kDataCodingSchemeNotSupported;
        }
        body_ = *ksc;
        if (static_cast<int>(body_.size()) > l) {
            segments = splitKsc5601Segments(body_, 134, b);
            split = true;
        }
        smsLog().log(40, "sending KSC-5601 SMS of body (length {}) in {} segments", body_.size(), segments.size());
        break;
    }
    case TextEncoding::kBinary:
        if (static_cast<int>(body_.size()) > l) {
            segments = splitBinarySegments(body_.size(), 134, b);
            split = true;
        }
        break;
    case TextEncoding::kGsm7:
    case TextEncoding::kISOLatin1:
    case TextEncoding::kISOLatinGreek:
    case TextEncoding::kISOLatin5: {
        const int m = e == TextEncoding::kISOLatin5 ? 3 : 0;
        const int capacity = l - m - (m == 3 && !b ? 1 : 0);
        if (needsSplitGsm7(body_, capacity, e)) {
            segments = splitGsm7Segments(body_, 134 - m, b, e);
            split = true;
        }
        smsLog().log(40, "sending Gsm7 SMS of body (length {}) in {} segments", body_.size(), segments.size());
        break;
    }
    default:
        break;
    }
    concatenated_ = split;
    if (split) {
        concatReference_ = nextConcatenationReference();
        concatTotal_ = static_cast<int>(segments.size());
        size_t offset = 0;
        for (size_t i = 0; i < segments.size(); ++i) {
            pushPdu(body_, offset, segments[i], e, true, concatTotal_, static_cast<int>(i + 1), i == 0 && b);
            offset += segments[i];
        }
    } else {
        if (imsAgent_) smsLog().log(40, "encoder: AgentSmsPduEncoder");
        pushPdu(body_, 0, body_.size(), e, false, 0, 0, b);
    }
    mtx::metrics::submitSmsSendStartMetric(pdus_.front().length, static_cast<int32_t>(pdus_.size()));
    return kNoError;
}

void GSMModel::popPdu() {
    if (!pdus_.empty()) pdus_.pop_front();
}

std::vector<uint8_t> GSMModel::getNextPdu() const {
    if (pdus_.empty()) return {};
    TextConverter c;
    c.setSource(pdus_.front().hex);
    c.pushConversion(TextConverter::kHexToOctets);
    const std::string octets = c.readChars();
    return std::vector<uint8_t>(octets.begin(), octets.end());
}

bool GSMModel::encodedMessageBodyExceedsSizeInBytes(int a) {
    const bool reply = carrier_ && isReplyAddressEnabled(*carrier_);
    if (reply) a -= replyOctets() + 5;
    encoding_ = resolveEncoding(encoding_, body_);
    switch (encoding_) {
    case TextEncoding::kGsm7:
    case TextEncoding::kISOLatin1:
    case TextEncoding::kISOLatinGreek:
        return needsSplitGsm7(body_, a, encoding_);
    case TextEncoding::kISOLatin5:
        return needsSplitGsm7(body_, a - 3 - (reply ? 0 : 1), encoding_);
    case TextEncoding::kUnicode:
        return a < 2 * static_cast<int>(fku::TextConverter::countCharactersInUtf8Message(body_.data(), body_.size()));
    case TextEncoding::kKorean: {
        auto ksc = toKsc(body_);
        return ksc && a < static_cast<int>(ksc->size());
    }
    default:
        return false;
    }
}

void GSMModel::getMessageSizeInEncodedCharactersAndSplitThreshold(int& size, int& threshold) {
    encoding_ = resolveEncoding(encoding_, body_);
    const bool reply = carrier_ && isReplyAddressEnabled(*carrier_);
    const int b = reply ? replyOctets() + 5 : 0;
    const int c = carrier_ ? getSmsSizeInBytesSentAsMms(*carrier_) : 0;
    const int f = 140 - b;
    int limit = 0;
    bool haveLimit = false;
    switch (encoding_) {
    case TextEncoding::kUnicode:
        size = static_cast<int>(fku::TextConverter::countCharactersInUtf8Message(body_.data(), body_.size()));
        threshold = f / 2;
        limit = (c - b) / 2;
        haveLimit = true;
        break;
    case TextEncoding::kKorean: {
        auto ksc = toKsc(body_);
        size = ksc ? static_cast<int>(ksc->size()) : 0;
        threshold = f;
        if (c != 0) {
            limit = c - b;
            haveLimit = true;
        }
        break;
    }
    case TextEncoding::kGsm7:
    case TextEncoding::kISOLatin1:
    case TextEncoding::kISOLatinGreek:
    case TextEncoding::kISOLatin5: {
        const int x = encoding_ == TextEncoding::kISOLatin5 ? 3 : 0;
        size = static_cast<int>(fku::TextConverter::countSeptetsInMessage(body_.data(), body_.size(), tableFor(encoding_)));
        threshold = (f - x) / 7 * 8;
        limit = (c - b - x) * 8 / 7;
        haveLimit = true;
        break;
    }
    default:
        limit = c;
        haveLimit = true;
        break;
    }
    if (c != 0 && haveLimit && limit < threshold) threshold = limit;
    if (size < 0) size = 0;
    smsLog().log(40, "Message size: {} split threshold: {} for encoding: {}", size, threshold, static_cast<int>(encoding_));
}

bool GSMModel::getConcatenationInfo(int& reference, int& index, int& total) const {
    if (!concatenated_) return false;
    reference = concatReference_;
    index = concatSequence_ - 1;
    total = concatTotal_;
    return true;
}

void GSMModel::dumpDetails() const {
    const auto l = smsLog();
    if (!l.enabled(40)) return;
    // Addresses and bodies are personal data: sizes only.
    l.log(40, "{} SMS Message details:", outgoing_ ? "MO" : "MT");
    if (concatenated_) {
        l.log(40, "Message is concatenated");
        l.log(40, "Reference:\t\t{}", concatReference_);
        l.log(40, "Sequence Num:\t{}", concatSequence_);
        l.log(40, "Max Segments:\t{}", concatTotal_);
    }
    if (!outgoing_) {
        l.log(40, "Message ID:\t{}", getMessageReference());
        l.log(40, "Sender:\t\t<{} characters>", sender_.size());
        l.log(40, "MC Timestamp:\tY:{} M:{:02} D:{:02} @ {:02}:{:02}:{:02} (Offset:{}, DST:{})", timestamp_.year,
              timestamp_.month, timestamp_.day, timestamp_.hour, timestamp_.minute, timestamp_.second,
              timestamp_.timeZoneMinutes, timestamp_.daylightSaving ? "yes" : "no");
        l.log(40, "MC Timestamp:\t{}", timestampToSeconds(timestamp_));
        l.log(40, "Source Port:\t{}", sourcePort_);
        l.log(40, "Dest Port:\t\t{}", destinationPort_);
    } else {
        l.log(40, "Destination:\t<{} characters>", destination_.size());
        l.log(40, "Validity:\t\t{}", getValidityPeriod());
    }
    l.log(40, "Msg Encoding:\t{} ({})", static_cast<int>(encoding_), encodingName(encoding_));
    l.log(40, "Body Length:\t{}", body_.size());
}

}  // namespace sms
