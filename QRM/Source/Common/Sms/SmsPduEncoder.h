#pragma once
// One outgoing short message as an SMS-SUBMIT TPDU in lower-case hexadecimal text, preceded by
// the service-centre address field; the agent variant wraps the TPDU in a relay-layer RP-DATA
// instead and also writes RP-ACK, RP-ERROR and RP-SMMA.
#include <cstdint>
#include <string>
#include <vector>

#include "QRM/Source/Common/QRMPhoneNumber.h"
#include "QRM/Source/Common/Sms/SmsTextEncoding.h"

class SmsPduEncoder {
public:
    SmsPduEncoder() = default;
    virtual ~SmsPduEncoder();

    virtual void setSmscAddress(const QRMPhoneNumber& address) { serviceCenter_ = address; }
    virtual void setDestAddress(const QRMPhoneNumber& address) { destination_ = address; }
    virtual void encode(const char* text, size_t length, sms::TextEncoding encoding);
    void encode(const std::string& text, sms::TextEncoding encoding) { encode(text.data(), text.size(), encoding); }
    virtual void encodeRawTpdu(const std::vector<uint8_t>& tpdu);
    // tpduLength: the octets of the TPDU alone.
    virtual std::string getPdu(int& tpduLength) const;
    virtual void setConcatenation(int total, int sequence, int reference);
    virtual void setValidityPeriod(int minutes);
    virtual bool setReplyAddress(const std::string& text);
    void setMessageReference(uint8_t reference) { messageReference_ = reference; }

    // Header septets and the fill phase for h header octets (length octet excluded).
    static int getHeaderSeptets(int h) { return h < 1 ? 0 : (8 * h + 14) / 7; }
    static int getFillPhase(int h) { return h < 1 ? 0 : (8 * h + 15) % 7; }
    // The relative TP-VP octet. Periods under five minutes encode as the shortest (0x00), not
    // as 0xFF (63 weeks).
    static uint8_t validityOctet(int minutes);

protected:
    explicit SmsPduEncoder(bool includeServiceCenter) : includeServiceCenter_(includeServiceCenter) {}

    void appendOctet(int octet);
    void encodeTpdu(const char* text, size_t length, sms::TextEncoding encoding);
    void appendAddress(const QRMPhoneNumber& address);
    void appendSmscAddress(const QRMPhoneNumber& address);
    void appendServiceCenterField();
    void appendSemiOctets(const std::string& digits);
    void appendValidityPeriod(int minutes) { appendOctet(validityOctet(minutes)); }
    int getReplyAddressElementLength() const;

    QRMPhoneNumber serviceCenter_;
    QRMPhoneNumber destination_;
    std::string output_;
    bool concatenationSet_ = false;
    int sequence_ = 0;
    int total_ = 0;
    int reference_ = 0;
    int validityMinutes_ = 0;
    bool validitySet_ = false;
    int serviceCenterLength_ = 0;
    bool replyAddressSet_ = false;
    std::string replyAddress_;
    bool includeServiceCenter_ = true;
    uint8_t messageReference_ = 0;
};

class AgentSmsPduBase {};

class AgentSmsPduEncoder : public SmsPduEncoder, public AgentSmsPduBase {
public:
    AgentSmsPduEncoder() : SmsPduEncoder(false) {}
    ~AgentSmsPduEncoder() override;

    void encode(const char* text, size_t length, sms::TextEncoding encoding) override;
    using SmsPduEncoder::encode;
    virtual void encodeRpDataWithTpdu(const std::vector<uint8_t>& tpdu, int length);
    virtual void encodeRpAck(uint8_t rpMessageReference, const std::vector<uint8_t>& userData);
    virtual void encodeRpError(uint8_t rpMessageReference, uint8_t cause);
    virtual void encodeRpSmma();
    virtual std::vector<uint8_t> getPduBytes() const;

    // The process-wide RP message reference (incremented before each use).
    static uint8_t rpMessageReferenceCounter();
    static void setRpMessageReferenceCounterForTesting(uint8_t value);

private:
    void appendRpDataHeader(int tpduLength);
};
