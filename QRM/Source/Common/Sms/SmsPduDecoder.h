#pragma once
// One SMS-DELIVER TPDU, handed over as hexadecimal text, decoded into its fields and its body as
// UTF-8 text (raw octets for 8-bit data). A decoder decodes one PDU; a failed decode logs why and
// keeps what was read before the failure.
#include <cstdint>
#include <string>

#include "QRM/Source/Common/QRMPhoneNumber.h"
#include "kestros/fku/StaticLogger.h"
#include "kestros/fku/TextConverter.h"

struct SmsDecodedTimestamp {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int day = 0;
    int month = 0;
    int year = 0;
    int timeZoneMinutes = 0;
    bool daylightSaving = false;
    bool operator==(const SmsDecodedTimestamp&) const = default;
};

// Seconds since 1970 of the date and time read as UTC; the offset and the daylight flag are ignored.
int64_t timestampToSeconds(const SmsDecodedTimestamp& t);

class SmsPduDecoder {
public:
    SmsPduDecoder();
    virtual ~SmsPduDecoder();

    // hasSmsc: the text starts with the service-centre address field. True when nothing failed.
    bool decode(const char* hex, bool hasSmsc);
    bool decode(const std::string& hex, bool hasSmsc) { return decode(hex.c_str(), hasSmsc); }

    virtual std::string getFormatName() const { return "3GPP"; }
    virtual bool isFormatSupported() const { return true; }
    // Octets of user data a subclass claims for itself.
    virtual int getCustomUserDataSize() { return 0; }

    const std::string& getBody() const { return body_; }
    QRMPhoneNumber getOriginatingAddress() const { return originatingAddress_; }
    SmsDecodedTimestamp getTimestamp() const { return timestamp_; }
    fku::TextConverter::MessageClass getMessageClass() const { return messageClass_; }
    fku::TextConverter::MessageEncoding getEncoding() const { return encoding_; }
    bool isShortMessageType0() const { return shortMessageType0_; }
    bool isReturnCallMessage() const { return returnCall_; }
    int getReplaceType() const { return replaceType_; }
    bool isMessageWaitingPresent() const { return waitingPresent_; }
    bool isMessageWaitingActive() const { return waitingActive_; }
    bool isSpecialIndicationPresent() const { return specialIndicationPresent_; }
    int getSpecialMessageCount() const { return specialMessageCount_; }
    bool isConcatenated() const { return concatenated_; }
    int getConcatenationReference() const { return concatReference_; }
    int getConcatenationTotal() const { return concatTotal_; }
    int getConcatenationSequence() const { return concatSequence_; }
    bool isReplyPath() const { return replyPath_; }
    QRMPhoneNumber getServiceCenterAddress() const { return serviceCenter_; }
    bool hasReplyAddress() const { return replyAddressPresent_; }
    QRMPhoneNumber getReplyAddress() const { return replyAddress_; }
    int getSourcePort() const { return sourcePort_; }
    int getDestinationPort() const { return destinationPort_; }
    int getProtocolIdentifier() const { return protocolIdentifier_; }
    int getCphsLine() const { return cphsLine_; }
    bool isSimDataDownload() const { return simDataDownload_; }
    bool isCompressed() const { return compressed_; }
    int getSingleShiftTable() const { return singleShiftValid_ ? singleShift_ : 0; }
    int getLockingShiftTable() const { return lockingShiftValid_ ? lockingShift_ : 0; }
    bool failed() const { return failed_; }

protected:
    const fku::StaticLogger& logger() const { return logger_; }

private:
    void reset();
    void decodeTpdu(bool hasSmsc);
    int readOctet();
    void decodeSmscAddress();
    // Returns the address length (semi-octets) or 0 on failure; `type` receives the type octet.
    int decodeAddress(std::string& text, int& type, int maximum);
    std::string decodeSemiOctets(int digits);
    void decodeProtocolIdentifier();
    void decodeTimestamp();
    int decodeUserDataHeader();
    bool decodeInformationElement(int id, int length);
    int readSixteenBitValue();
    bool roomFor(int octets) const;

    fku::TextConverter converter_;
    fku::TextConverter::MessageClass messageClass_ = fku::TextConverter::kClassNone;
    bool compressed_ = false;
    bool dcsFlagA_ = false;
    bool failed_ = false;
    bool waitingPresent_ = false;
    bool waitingActive_ = false;
    std::string body_;
    fku::TextConverter::MessageEncoding encoding_ = fku::TextConverter::kGsm7;
    bool dcsFlagB_ = false;
    int protocolIdentifier_ = 0;
    int singleShift_ = 0;
    bool singleShiftValid_ = false;
    int lockingShift_ = 0;
    bool lockingShiftValid_ = false;
    int sourcePort_ = 0;
    int destinationPort_ = 0;
    int specialMessageCount_ = 0;
    bool specialIndicationPresent_ = false;
    fku::StaticLogger logger_;
    QRMPhoneNumber originatingAddress_;
    QRMPhoneNumber replyAddress_;
    bool replyAddressPresent_ = false;
    SmsDecodedTimestamp timestamp_;
    bool shortMessageType0_ = false;
    int cphsLine_ = 0;
    bool returnCall_ = false;
    int replaceType_ = 0;
    bool replyPath_ = false;
    QRMPhoneNumber serviceCenter_;
    bool concatenated_ = false;
    int concatReference_ = 0;
    int concatTotal_ = 0;
    int concatSequence_ = 0;
    bool simDataDownload_ = false;
    std::string cphsOctets_;
};
