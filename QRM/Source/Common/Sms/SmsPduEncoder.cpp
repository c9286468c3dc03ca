/*
 * Builds SMS-SUBMIT TPDUs and the relay-layer messages around them as hexadecimal text in output_,
 * which getPdu() returns. Addresses and options given to the setters stay in force for later
 * messages, since encoding does not reset them. encodeTpdu() writes the fields in wire order, but
 * works out the size of the user data header first because the fill bits and the length field
 * depend on it. AgentSmsPduEncoder leaves out the service-centre field and puts an RP-DATA header
 * in front once the TPDU length is known.
 */
#include "QRM/Source/Common/Sms/SmsPduEncoder.h"

#include <atomic>

#include "QRM/Source/Common/QRMAssert.h"
#include "kestros/fku/TextConverter.h"

namespace {
using fku::TextConverter;

std::atomic<uint8_t>& rpCounter() {
    static std::atomic<uint8_t> counter{0};
    return counter;
}

// fetch_add returns the old value, so adding 1 gives the value just stored. The cast wraps as the
// counter does: after 255 comes 0.
uint8_t nextRpReference() { return static_cast<uint8_t>(rpCounter().fetch_add(1) + 1); }

// Encodings without a case of their own, such as k7BitAscii, share the default tables. Converting
// and counting must use the same table, or the length field would not match the text.
TextConverter::Ucs2ToGsm7Tables tableFor(sms::TextEncoding encoding) {
    QRM_ASSERT(encoding >= sms::TextEncoding::kGsm7 && encoding <= sms::TextEncoding::kBestGuess);
    switch (encoding) {
    case sms::TextEncoding::kISOLatin1: return TextConverter::kLatin1Tables;
    case sms::TextEncoding::kISOLatin5: return TextConverter::kTurkishTables;
    case sms::TextEncoding::kISOLatinGreek: return TextConverter::kGreekTables;
    default: return TextConverter::kDefaultTables;
    }
}

std::string hexOf(const std::string& octets) {
    TextConverter c;
    c.setSource(octets);
    c.pushConversion(TextConverter::kOctetsToHex);
    return c.readChars();
}
}  // namespace

SmsPduEncoder::~SmsPduEncoder() = default;

void SmsPduEncoder::encode(const char* text, size_t length, sms::TextEncoding encoding) {
    output_.clear();
    encodeTpdu(text, length, encoding);
}

void SmsPduEncoder::encodeRawTpdu(const std::vector<uint8_t>& tpdu) {
    output_.clear();
    appendServiceCenterField();
    output_ += hexOf(std::string(tpdu.begin(), tpdu.end()));
}

std::string SmsPduEncoder::getPdu(int& tpduLength) const {
    tpduLength = static_cast<int>(output_.size() / 2);
    // The service-centre length does not count its own octet, hence the + 1. An 11-digit centre
    // has length 7, so 8 octets come off the total.
    if (includeServiceCenter_) tpduLength -= serviceCenterLength_ + 1;
    return output_;
}

void SmsPduEncoder::setConcatenation(int total, int sequence, int reference) {
    total_ = total;
    sequence_ = sequence;
    reference_ = reference;
    concatenationSet_ = true;
}

void SmsPduEncoder::setValidityPeriod(int minutes) {
    validityMinutes_ = minutes;
    validitySet_ = true;
}

bool SmsPduEncoder::setReplyAddress(const std::string& text) {
    replyAddress_ = text;
    replyAddressSet_ = true;
    return true;
}

// Each range has its own step, and integer division rounds down to it: 5 minutes up to 12 hours,
// 30 minutes up to a day, a day up to 30 days, then a week. So 60 gives 11, 1440 gives 167, 2880
// gives 168 and 50400 gives 197.
uint8_t SmsPduEncoder::validityOctet(int m) {
    int v;
    if (m < 5) {
        v = 0;
    } else if (m <= 720) {
        v = m / 5 - 1;
    } else if (m <= 1440) {
        v = (m - 720) / 30 + 143;
    } else if (m <= 43200) {
        v = m / 1440 + 166;
    } else {
        v = m / 10080 + 192;
    }
    return static_cast<uint8_t>(v & 0xFF);
}

void SmsPduEncoder::appendOctet(int octet) {
    static const char kDigits[] = "0123456789abcdef";
    output_.push_back(kDigits[(octet >> 4) & 0x0F]);
    output_.push_back(kDigits[octet & 0x0F]);
}

// The first digit of a pair goes into the low half of the octet, and an odd last digit gets F in
// the high half: 123 becomes 21 f3.
void SmsPduEncoder::appendSemiOctets(const std::string& digits) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        switch (c) {
        case '*': return 0xA;
        case '#': return 0xB;
        case 'a': return 0xC;
        case 'b': return 0xD;
        case 'c': return 0xE;
        default: return 0xF;
        }
    };
    size_t i = 0;
    for (; i + 1 < digits.size(); i += 2) appendOctet(nibble(digits[i]) + 16 * nibble(digits[i + 1]));
    if (i < digits.size()) appendOctet(nibble(digits[i]) + 0xF0);
}

// The length counts digits here but octets, type octet included, in appendSmscAddress(): ten
// digits give 0a here and 06 there.
void SmsPduEncoder::appendAddress(const QRMPhoneNumber& address) {
    const std::string digits = address.getDigits();
    appendOctet(static_cast<int>(digits.size()));
    appendOctet(address.getTypeOfNumber());
    appendSemiOctets(digits);
}

void SmsPduEncoder::appendSmscAddress(const QRMPhoneNumber& address) {
    const std::string digits = address.getDigits();
    serviceCenterLength_ = static_cast<int>(((digits.size() + 1) / 2 + 1) & 0xFF);
    appendOctet(serviceCenterLength_);
    appendOctet(address.getTypeOfNumber());
    appendSemiOctets(digits);
}

void SmsPduEncoder::appendServiceCenterField() {
    if (serviceCenter_ != QRMPhoneNumber()) {
        appendSmscAddress(serviceCenter_);
    } else {
        serviceCenterLength_ = 0;
        appendOctet(0x00);
    }
}

// Counts the packed digits plus the digit-count and type octets. A leading + is left out because
// it is sent as the type of number: +1234 gives 2 + 2 = 4.
int SmsPduEncoder::getReplyAddressElementLength() const {
    std::string text = replyAddress_;
    if (!text.empty() && text[0] == '+') text.erase(0, 1);
    return static_cast<int>(((text.size() + 1) / 2) & 0xFF) + 2;
}

void SmsPduEncoder::encodeTpdu(const char* text, size_t n, sms::TextEncoding e) {
    if (includeServiceCenter_) appendServiceCenterField();

    int first = 0x01;
    if (validitySet_) first |= 0x10;
    // 0x40 announces a user data header. Turkish text has one even with no option set, for its
    // single-shift element.
    if (concatenationSet_ || replyAddressSet_ || e == sms::TextEncoding::kISOLatin5) first |= 0x40;
    appendOctet(first);
    appendOctet(messageReference_);
    appendAddress(destination_);
    appendOctet(0x00);
    switch (e) {
    case sms::TextEncoding::kUnicode: appendOctet(0x08); break;
    case sms::TextEncoding::kKorean: appendOctet(0x84); break;
    case sms::TextEncoding::kBinary: appendOctet(0x04); break;
    default: appendOctet(0x00); break;
    }
    if (validitySet_) appendValidityPeriod(validityMinutes_);

    // h is the header size without its own length octet. It must equal what is appended below: 5
    // for concatenation, the reply element plus 2 for its identifier and length, and 3 for the
    // Turkish shift.
    int h;
    if (replyAddressSet_) {
        h = getReplyAddressElementLength() + (concatenationSet_ ? 7 : 2);
    } else {
        h = concatenationSet_ ? 5 : 0;
    }
    if (e == sms::TextEncoding::kISOLatin5) h += 3;

    TextConverter c;
    c.setSource(text, n);
    c.pushConversion(TextConverter::kUtf8ToCodes);
    const bool raw = e == sms::TextEncoding::kKorean || e == sms::TextEncoding::kBinary;
    if (e == sms::TextEncoding::kUnicode) {
        c.pushConversion(TextConverter::kCodesToUcs2);
    } else if (raw) {
        // Raw data must not be read as UTF-8, so the conversion pushed above is taken off again
        // and the bytes go straight to hex.
        c.popConversion();
    } else {
        c.pushConversion(TextConverter::kCodesToGsm7, tableFor(e));
        c.pushConversion(TextConverter::kSeptetsToOctets, getFillPhase(h));
    }
    c.pushConversion(TextConverter::kOctetsToHex);
    const std::string userData = c.readChars();

    int udl;
    if (e == sms::TextEncoding::kUnicode) {
        udl = 2 * static_cast<int>(TextConverter::countCharactersInUtf8Message(text, n)) + (h > 0 ? h + 1 : 0);
    } else if (raw) {
        udl = static_cast<int>(n) + (h > 0 ? h + 1 : 0);
    } else {
        // This length counts septets, the other two count octets. With h = 5 the header takes 6
        // octets or 48 bits, one fill bit makes 49, and so 7 septets are added.
        udl = static_cast<int>(TextConverter::countSeptetsInMessage(text, n, tableFor(e))) + getHeaderSeptets(h);
    }
    appendOctet(udl & 0xFF);
    if (h > 0) appendOctet(h);
    if (concatenationSet_) {
        appendOctet(0x00);
        appendOctet(0x03);
        appendOctet(reference_ & 0xFF);
        appendOctet(total_ & 0xFF);
        appendOctet(sequence_ & 0xFF);
    }
    if (replyAddressSet_) {
        appendOctet(0x22);
        appendOctet(getReplyAddressElementLength());
        const bool international = !replyAddress_.empty() && replyAddress_[0] == '+';
        appendAddress(QRMPhoneNumber(international ? QRMPhoneNumber::kTypeOfNumberInternational
                                                   : QRMPhoneNumber::kTypeOfNumberUnknown,
                                     international ? replyAddress_.substr(1) : replyAddress_));
    }
    if (e == sms::TextEncoding::kISOLatin5) {
        appendOctet(0x24);
        appendOctet(0x01);
        appendOctet(0x01);
    }
    output_ += userData;
}

AgentSmsPduEncoder::~AgentSmsPduEncoder() = default;

void AgentSmsPduEncoder::appendRpDataHeader(int tpduLength) {
    appendOctet(0x00);
    appendOctet(nextRpReference());
    appendOctet(0x00);
    const std::string digits = serviceCenter_.getDigits();
    appendOctet(static_cast<int>(((digits.size() + 1) / 2 + 1) & 0xFF));
    appendOctet(serviceCenter_.getTypeOfNumber());
    appendSemiOctets(digits);
    appendOctet(tpduLength & 0xFF);
}

// The TPDU is built first because the header in front of it ends with its length. getPdu() is
// called before that header exists, so it counts the TPDU alone.
void AgentSmsPduEncoder::encode(const char* text, size_t length, sms::TextEncoding encoding) {
    output_.clear();
    encodeTpdu(text, length, encoding);
    int tpduLength = 0;
    const std::string tpdu = getPdu(tpduLength);
    output_.clear();
    appendRpDataHeader(tpduLength);
    output_ += tpdu;
}

void AgentSmsPduEncoder::encodeRpDataWithTpdu(const std::vector<uint8_t>& tpdu, int length) {
    appendRpDataHeader(length);
    output_ += hexOf(std::string(tpdu.begin(), tpdu.end()));
}

// Repeats the reference of the message being answered instead of drawing a new one. Without user
// data the message ends after two octets.
void AgentSmsPduEncoder::encodeRpAck(uint8_t rpMessageReference, const std::vector<uint8_t>& userData) {
    output_.clear();
    appendOctet(0x02);
    appendOctet(rpMessageReference);
    if (!userData.empty()) {
        appendOctet(0x41);
        appendOctet(static_cast<int>(userData.size() & 0xFF));
        for (uint8_t b : userData) appendOctet(b);
    }
}

void AgentSmsPduEncoder::encodeRpError(uint8_t rpMessageReference, uint8_t cause) {
    output_.clear();
    appendOctet(0x04);
    appendOctet(rpMessageReference);
    appendOctet(0x42);
    appendOctet(0x02);
    appendOctet(cause);
    appendOctet(0x00);
}

void AgentSmsPduEncoder::encodeRpSmma() {
    output_.clear();
    appendOctet(0x06);
    appendOctet(nextRpReference());
}

std::vector<uint8_t> AgentSmsPduEncoder::getPduBytes() const {
    int length = 0;
    TextConverter c;
    c.setSource(getPdu(length));
    c.pushConversion(TextConverter::kHexToOctets);
    const std::string octets = c.readChars();
    return std::vector<uint8_t>(octets.begin(), octets.end());
}

uint8_t AgentSmsPduEncoder::rpMessageReferenceCounter() { return rpCounter().load(); }

void AgentSmsPduEncoder::setRpMessageReferenceCounterForTesting(uint8_t value) { rpCounter().store(value); }
