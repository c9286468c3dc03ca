#pragma once
// The process-wide register of emergency numbers: eight lists by source in priority order, exact
// matching minus the carrier's exception list, and the number to dial for "the local emergency
// number". The lists live on the register's own serial queue: questions wait for it (never ask from
// that queue), changes are queued behind them.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QRM/Source/Common/QRMPhoneNumber.h"
#include "kestros/dispatch/Queue.h"

enum EmergencyNumbersListType : int32_t {
    kCarrier = 0,
    kSIM = 1,
    kNetwork = 2,
    kBasebandNV = 3,
    kBasebandHardcoded = 4,
    kDefault = 5,
    kNimbrel = 6,
    kTest = 7,
    kMaxNumberListType = 8,
};
const char* toString(EmergencyNumbersListType type);  // "??" off the table

inline constexpr const char* kTestEmergencyNumber = "822";

class EmergencyNumbers : public std::enable_shared_from_this<EmergencyNumbers> {
public:
    // The secondary-device variant when the product places its calls through a paired primary.
    static std::shared_ptr<EmergencyNumbers> create();
    static EmergencyNumbers& instance();
    // Tests: a fresh register (made again on next use).
    static void resetInstanceForTesting();

    explicit EmergencyNumbers(std::vector<std::string> defaults);
    virtual ~EmergencyNumbers() = default;

    // On a match sets the number's category and type (Emergency, or Emergency_Test for "822").
    bool isEmergencyNumber(QRMPhoneNumber& number);
    // Test mode without a test number gives an empty number: a test dial must never reach the
    // real emergency service.
    QRMPhoneNumber getPreferredEmergencyNumber(bool test);
    std::map<EmergencyNumbersListType, std::vector<std::string>> copyEmergencyNumbers();
    void setEmergencyNumbers(EmergencyNumbersListType type, const std::vector<std::string>& texts);
    void clearEmergencyNumbers(EmergencyNumbersListType type);
    std::string dumpState();

    // Queued: the default list and, on internal and carrier builds, the test number.
    virtual void loadDefaults();
    const kestros::dispatch::QueuePtr& getQueue() const { return queue_; }

protected:
    virtual bool acceptsListType(EmergencyNumbersListType type) const;
    virtual const char* refusalText() const { return "EmergencyNumbers does not support emergency number type "; }
    virtual const char* addingText() const { return "Adding emergency numbers "; }
    // On getQueue().
    void setEmergencyNumbers_sync(EmergencyNumbersListType type, const std::vector<std::string>& texts, bool notify);

private:
    struct Entry {
        QRMPhoneNumber number;
        uint32_t category = 0;
        std::string text() const { return number.digitsWithInternationalPrefix(); }
    };
    bool matches(const Entry& entry, const QRMPhoneNumber& number) const;
    bool isEmergencyNumber_sync(QRMPhoneNumber& number);
    QRMPhoneNumber getPreferredEmergencyNumber_sync(bool test);
    std::map<EmergencyNumbersListType, std::vector<std::string>> copyEmergencyNumbers_sync() const;
    std::string dumpState_sync() const;

    kestros::dispatch::QueuePtr queue_;
    std::vector<std::string> defaults_;
    std::vector<Entry> lists_[8];
    QRMPhoneNumber preferred_;
};

class NimbrelEmergencyNumbers : public EmergencyNumbers {
public:
    using EmergencyNumbers::EmergencyNumbers;

protected:
    bool acceptsListType(EmergencyNumbersListType type) const override;
    const char* refusalText() const override { return "Nimbrel EmergencyNumbers does not support emergency number type "; }
    const char* addingText() const override { return "Adding Nimbrel emergency numbers "; }
};
