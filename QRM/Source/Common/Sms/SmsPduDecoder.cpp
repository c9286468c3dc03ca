#include "QRM/Source/Common/Sms/SmsPduDecoder.h"

#include <fmt/format.h>


#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"

namespace {
using fku::TextConverter;
constexpr fku::LogLevel kDump = 20;
constexpr fku::LogLevel kInfo = 40;
constexpr fku::LogLevel kError = 80;
constexpr int kMaxAddressOctets = 32;

int swappedDecimal(int octet) { return (octet & 0x0F) * 10 + ((octet >> 4) & 0x0F); }

const char* protocolIdentifierName(int pid) {
    if (pid == 0x40) return "Short message type 0";
    if (pid >= 0x41 && pid <= 0x47) return "Replace short message type";
    if (pid == 0x5E) return "Enhanced Message Service (Obsolete)";
    if (pid == 0x5F) return "Return call message";
    if (pid == 0x7C) return "ANSI-136 R-DATA";
    if (pid == 0x7D) return "ME Data download";
    if (pid == 0x7E) return "ME De-personalization Short Message";
    if (pid == 0x7F) return "(U)SIM data download";
    return "Ignored";
}
}  // namespace

int64_t timestampToSeconds(const SmsDecodedTimestamp& t) {
    LocalDateTime fields;
    fields.year = t.year;
    fields.month = t.month;
    fields.day = t.day;
    fields.hour = t.hour;
    fields.minute = t.minute;
    fields.second = t.second;
    return makeUTCTime(fields);
}

SmsPduDecoder::SmsPduDecoder() : logger_(makeStaticLogger(kQRMLogModuleSms)) {
    converter_.pushConversion(TextConverter::kHexToOctets);
}

SmsPduDecoder::~SmsPduDecoder() = default;

bool SmsPduDecoder::decode(const char* hex, bool hasSmsc) {
    const std::string text = hex ? std::string(hex) : std::string();  // up to the first NUL
    converter_.setSource(text);
    logger_.log(kDump, "SMS PDU ({} hex digits)", text.size());
    decodeTpdu(hasSmsc);
    return !failed_;
}

void SmsPduDecoder::reset() {
    compressed_ = dcsFlagA_ = dcsFlagB_ = false;
    waitingPresent_ = waitingActive_ = false;
    specialIndicationPresent_ = false;
    specialMessageCount_ = 0;
    cphsLine_ = 0;
    concatenated_ = false;
    returnCall_ = false;
    replaceType_ = 0;
    shortMessageType0_ = false;
    replyPath_ = false;
    simDataDownload_ = false;
    replyAddressPresent_ = false;
    sourcePort_ = destinationPort_ = 0;
    serviceCenter_ = QRMPhoneNumber();
    cphsOctets_.clear();
}

int SmsPduDecoder::readOctet() {
    const int64_t v = converter_.nextCode();
    return v < 0 ? -1 : static_cast<int>(v);
}

bool SmsPduDecoder::roomFor(int octets) const {
    return octets >= 0 && converter_.getSourceAvailableCount() >= 2 * static_cast<size_t>(octets);
}

void SmsPduDecoder::decodeTpdu(bool hasSmsc) {
    reset();
    if (hasSmsc) {
        decodeSmscAddress();
        if (failed_) return;
    }

    const int first = readOctet();
    const bool udhi = first >= 0 && (first & 0x40);
    replyPath_ = first >= 0 && (first & 0x80);
    if (first >= 0) {
        static const char* const kTypes[] = {"SMS-DELIVER", "SMS-SUBMIT-REPORT", "SMS-STATUS-REPORT", "Reserved"};
        logger_.log(kDump, "TP-Message-Type-Indicator: {}, TP-More-Messages-to-Send: {}, "
                           "TP-Status-Report-Indication: {}, TP-User-Data-Header-Indicator: {}, TP-Reply-Path: {}",
                    kTypes[first & 3], (first >> 2) & 1, (first >> 5) & 1, (first >> 6) & 1, (first >> 7) & 1);
    }

    std::string address;
    int type = 0;
    const int length = decodeAddress(address, type, kMaxAddressOctets);
    originatingAddress_ = QRMPhoneNumber(type, address);
    // An address failure does not end the decode; the result is still a failure.

    decodeProtocolIdentifier();

    const int dcs = readOctet();
    TextConverter::decodeSmsDataCodingScheme(dcs < 0 ? 0 : dcs, messageClass_, encoding_, dcsFlagA_, compressed_,
                                             waitingPresent_, waitingActive_, dcsFlagB_, &logger_);

    decodeTimestamp();

    int udl = readOctet();
    logger_.log(kDump, "TP-User-Data-Length: {}", udl);
    int h = 0;
    if (udhi) {
        h = decodeUserDataHeader();
        if (failed_) return;
        if (udl > 0) {
            udl -= encoding_ == TextConverter::kGsm7 ? (8 * h + 6) / 7 : h;
        }
    }
    if (compressed_) {
        logger_.log(kInfo, "Compressed SMS text is not supported");
        return;
    }
    const int custom = getCustomUserDataSize();
    if (custom != 0) {
        logger_.log(kInfo, "Custom user data size of {}", custom);
        if (custom < 1) {
            logger_.log(kInfo, "Rejecting SMS with Custom User Data");
            failed_ = true;
            return;
        }
        udl -= custom;
    }
    if (udl < 0) {
        logger_.log(kInfo, "Empty Body");
        failed_ = true;
        return;
    }
    if (udl > 0) {
        // A body shorter than its length is a cut PDU, not a short message.
        size_t needed = static_cast<size_t>(udl);
        if (encoding_ == TextConverter::kGsm7) {
            const int fill = h < 2 ? 0 : (7 - (8 * h) % 7) % 7;
            needed = (static_cast<size_t>(fill) + 7 * static_cast<size_t>(udl) + 7) / 8;
        } else if (encoding_ == TextConverter::kUcs2) {
            needed = 2 * static_cast<size_t>(udl / 2);
        }
        if (converter_.getSourceAvailableCount() < 2 * needed) {
            logger_.log(kInfo, "User data shorter than its length ({} octets needed, {} left)", needed,
                        converter_.getSourceAvailableCount() / 2);
            failed_ = true;
            return;
        }
        const size_t before = converter_.getSourceCount();
        switch (encoding_) {
        case TextConverter::kGsm7:
            converter_.pushConversion(TextConverter::kOctetsToSeptets, h < 2 ? 0 : (8 * h) % 7, udl);
            converter_.pushConversion(TextConverter::kGsm7ToCodes, singleShiftValid_ ? singleShift_ : 0, udl,
                                      lockingShiftValid_ ? lockingShift_ : 0);
            converter_.pushConversion(TextConverter::kCodesToUtf8);
            body_ = converter_.readChars();
            converter_.popConversion();
            converter_.popConversion();
            converter_.popConversion();
            break;
        case TextConverter::k8Bit:
            if (!body_.empty()) {
                logger_.log(kInfo, "Sub-class already set body for 8BitEncoding, ignoring");
            } else {
                body_ = converter_.readChars();
            }
            break;
        case TextConverter::kUcs2:
            converter_.pushConversion(TextConverter::kUcs2ToCodes, 0, udl / 2);
            converter_.pushConversion(TextConverter::kCodesToUtf8);
            body_ = converter_.readChars();
            converter_.popConversion();
            converter_.popConversion();
            break;
        case TextConverter::kKsc5601:
            converter_.pushConversion(TextConverter::kKsc5601ToCodes);
            converter_.pushConversion(TextConverter::kCodesToUtf8);
            body_ = converter_.readChars();
            converter_.popConversion();
            converter_.popConversion();
            break;
        }
        // The body is personal data: only its size is dumped.
        logger_.log(kDump, "TP-User-Data: {} bytes from {} octets", body_.size(),
                    (converter_.getSourceCount() - before) / 2);
    }

    if (length == 4 && type == 0xD0 && cphsOctets_.size() == 2) {
        const int a = static_cast<unsigned char>(cphsOctets_[0]);
        const int b = static_cast<unsigned char>(cphsOctets_[1]);
        logger_.log(kInfo, "CPHS MWI: {:02x} {:02x}", a, b);
        if (b == 0 && (a & 0x7E) == 0x10) {
            waitingPresent_ = true;
            waitingActive_ = (a & 0x01) != 0;
            cphsLine_ = (a >> 7) & 1;
            originatingAddress_ = QRMPhoneNumber();
        }
    }
}

void SmsPduDecoder::decodeSmscAddress() {
    const int length = readOctet();
    logger_.log(kDump, "SMSC address length: {}", length);
    if (length <= 0) return;
    const int type = readOctet();
    if (2 * length - 2 < kMaxAddressOctets && type >= 0) {
        const std::string digits = decodeSemiOctets(2 * length - 2);
        logger_.log(kInfo, "SMSC address: {} digits", digits.size());
        serviceCenter_ = QRMPhoneNumber(type, digits);
    } else {
        logger_.log(kInfo, "Invalid SMSC Info");
        failed_ = true;
    }
}

int SmsPduDecoder::decodeAddress(std::string& text, int& type, int maximum) {
    text.clear();
    const int length = readOctet();
    type = readOctet();
    logger_.log(kDump, "Address length: {}", length);
    if (type >= 0) {
        logger_.log(kDump, "Address type: type of number {}, numbering plan {}", (type >> 4) & 7, type & 0x0F);
    }
    const size_t available = converter_.getSourceAvailableCount();
    if (length < 0 || type < 0 || length > maximum || static_cast<size_t>(length) > available) {
        logger_.log(kInfo, "Invalid address length = {}, maxlength = {}, sourceavailablecount = {}", length, maximum,
                    available);
        failed_ = true;
        type = type < 0 ? 0 : type;
        return 0;
    }
    if (length == 4 && type == 0xD0) {
        const int a = readOctet();
        const int b = readOctet();
        if (a < 0 || b < 0) {
            logger_.log(kInfo, "Invalid Octet");
            failed_ = true;
            return 0;
        }
        cphsOctets_.assign({static_cast<char>(a), static_cast<char>(b)});
        logger_.log(kDump, "CPHS indication: voice message waiting indicator {}, indicator {}/line {}",
                    (a & 1) ? "set" : "clear", ((a >> 7) & 1) + 1, ((a >> 7) & 1) + 1);
        return 4;
    }
    if ((type & 0x70) == 0x50) {
        const int septets = 4 * length / 7;
        converter_.pushConversion(TextConverter::kOctetsToSeptets, 0, septets);
        converter_.pushConversion(TextConverter::kGsm7ToCodes);
        converter_.pushConversion(TextConverter::kCodesToUtf8);
        text = converter_.readChars(static_cast<size_t>(maximum - 1));
        converter_.popConversion();
        converter_.popConversion();
        converter_.popConversion();
        return length;
    }
    if (length <= maximum - 2) {
        text = decodeSemiOctets(length);
        return length;
    }
    logger_.log(kInfo, "Address length is greater than {} - 2, failing address", maximum);
    failed_ = true;
    return 0;
}

std::string SmsPduDecoder::decodeSemiOctets(int digits) {
    static const char kDigits[] = "0123456789*#abc";
    std::string out;
    for (int i = 0; i < (digits + 1) / 2; ++i) {
        const int octet = readOctet();
        if (octet < 0) {
            logger_.log(kInfo, "Invalid Octet");
            failed_ = true;
            break;
        }
        const int low = octet & 0x0F;
        const int high = (octet >> 4) & 0x0F;
        if (static_cast<int>(out.size()) < digits) out.push_back(low == 15 ? ' ' : kDigits[low]);
        if (static_cast<int>(out.size()) < digits && high != 15) out.push_back(kDigits[high]);
    }
    return out;
}

void SmsPduDecoder::decodeProtocolIdentifier() {
    const int pid = readOctet();
    protocolIdentifier_ = pid;
    if (pid == 0x40) shortMessageType0_ = true;
    if (pid >= 0x41 && pid <= 0x47) replaceType_ = pid - 0x40;
    if (pid == 0x5F) returnCall_ = true;
    if (pid == 0x7F) simDataDownload_ = true;
    logger_.log(kDump, "TP-Protocol-Identifier: {} ({})", pid, protocolIdentifierName(pid));
}

void SmsPduDecoder::decodeTimestamp() {
    int v[7];
    for (int& x : v) x = readOctet();
    if (v[6] < 0) return;  // a short PDU: the length read next fails it
    SmsDecodedTimestamp t;
    const int year = swappedDecimal(v[0]);
    t.year = year + 2000 >= 2096 ? year + 1900 : year + 2000;
    t.month = swappedDecimal(v[1]);
    t.day = swappedDecimal(v[2]);
    t.hour = swappedDecimal(v[3]);
    t.minute = swappedDecimal(v[4]);
    t.second = swappedDecimal(v[5]);
    const int quarters = (v[6] & 0x07) * 10 + ((v[6] >> 4) & 0x0F);
    t.timeZoneMinutes = (v[6] & 0x08) ? -quarters * 15 : quarters * 15;
    t.daylightSaving = false;
    timestamp_ = t;
    logger_.log(kDump, "Year: {} Month: {} Day: {} Hour: {} Minute: {} Second: {} TZ offset: {} mins", t.year,
                t.month, t.day, t.hour, t.minute, t.second, t.timeZoneMinutes);
}

int SmsPduDecoder::decodeUserDataHeader() {
    const int udhl = readOctet();
    if (udhl < 0) {
        logger_.log(kInfo, "Invalid User Header Length");
        failed_ = true;
        return 0;
    }
    logger_.log(kDump, "User data header length: {}", udhl);
    int offset = 0;
    while (offset < udhl) {
        const int id = readOctet();
        const int length = readOctet();
        logger_.log(kDump, "Information element identifier: {}, Information element length: {}", id, length);
        if (!decodeInformationElement(id, length)) {
            logger_.log(kInfo, "Invalid Information Element");
            failed_ = true;
            break;
        }
        offset += length + 2;
    }
    return udhl + 1;
}

int SmsPduDecoder::readSixteenBitValue() {
    const int high = readOctet();
    const int low = readOctet();
    return (high << 8) | low;
}

bool SmsPduDecoder::decodeInformationElement(int id, int length) {
    if (id < 0 || length < 0) return false;
    auto exact = [&](int wanted) { return length == wanted && roomFor(length); };
    switch (id) {
    case 0x00:
    case 0x08: {
        if (!exact(id == 0x00 ? 3 : 4)) return false;
        const int reference = id == 0x00 ? readOctet() : readSixteenBitValue();
        const int total = readOctet();
        const int sequence = readOctet();
        logger_.log(kDump, "Concatenated sms reference number: {}, Total concatenated sms pdus: {}, "
                           "Concatenated sms pdu sequence number: {}", reference, total, sequence);
        if (sequence == 0) {
            logger_.log(kError, "Concatenation sequence number for 3GPP SMS cannot be 0");
            return false;
        }
        concatenated_ = true;
        concatReference_ = reference;
        concatTotal_ = total;
        concatSequence_ = sequence;
        return true;
    }
    case 0x01: {
        if (!exact(2)) return false;
        const int type = readOctet();
        const int count = readOctet();
        logger_.log(kDump, "Special SMS indication: {} message waiting, {} after updating indication, Message count: {}",
                    (type & 3) == 0 ? "Voice" : (type & 3) == 1 ? "Fax" : (type & 3) == 2 ? "Electronic mail" : "Other",
                    (type & 0x80) ? "Store message" : "Discard message", count);
        if ((type & 0x03) == 0) {
            specialIndicationPresent_ = true;
            specialMessageCount_ = count;
            waitingActive_ = count > 0;
            waitingPresent_ = true;
        }
        return true;
    }
    case 0x04:
        if (!exact(2)) return false;
        destinationPort_ = readOctet();
        sourcePort_ = readOctet();
        logger_.log(kDump, "Destination port: {}, Source port: {}", destinationPort_, sourcePort_);
        return true;
    case 0x05:
        if (!exact(4)) return false;
        destinationPort_ = readSixteenBitValue();
        sourcePort_ = readSixteenBitValue();
        logger_.log(kDump, "Destination port: {}, Source port: {}", destinationPort_, sourcePort_);
        return true;
    case 0x22: {
        if (!roomFor(length)) return false;
        std::string text;
        int type = 0;
        const int got = decodeAddress(text, type, kMaxAddressOctets);
        if (got == 0 && failed_) return false;
        replyAddressPresent_ = true;
        replyAddress_ = QRMPhoneNumber(type, text);
        return true;
    }
    case 0x24:
    case 0x25: {
        if (!exact(1)) return false;
        const int table = readOctet();
        const bool valid = table >= 1 && table <= 3 && encoding_ != fku::TextConverter::kUcs2;
        if (id == 0x24) {
            singleShift_ = table;
            singleShiftValid_ = valid;
        } else {
            lockingShift_ = table;
            lockingShiftValid_ = valid;
        }
        logger_.log(kDump, "National language {}shift table: {}", id == 0x24 ? "" : "locking ",
                    fku::TextConverter::nationalLanguageName(valid ? table : 0));
        return true;
    }
    default:
        logger_.log(kDump, "\tUnknown information element");
        logger_.log(kInfo, "unknown information element {:x}", id);
        if (!roomFor(length)) return false;
        for (int i = 0; i < length; ++i) readOctet();
        return true;
    }
}
