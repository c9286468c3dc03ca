// Spool files of an earlier run: any bytes, under any state, restore to work for the message
// centre or are refused; nothing is read past the record.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "QRM/Modules/SMS/MmsOperation.h"
#include "QRM/Modules/SMS/SmsInterface.h"
#include "QRM/Modules/SMS/SmsOperation.h"
#include "QRM/Modules/SMS/Mms/MmsMessage.h"
#include "Telvane/Source/fuzz/FuzzDevice.h"

namespace {
// Touches what it is handed, as the message centre would.
struct Target : SpoolRestoreTarget {
    size_t seen = 0;
    void restoredMmsSendFailed(uint32_t, bool) override { ++seen; }
    void restoredMmsSent(uint32_t) override { ++seen; }
    void restoredMmsNotification(const std::shared_ptr<MmsMessage>& n, uint32_t, int64_t) override {
        seen += n->headerCount();
    }
    void restoredReceivedMms(const std::shared_ptr<MmsMessage>& m, uint32_t) override { seen += m->partCount(); }
    void restoredSmsSendFailed(uint32_t, bool) override { ++seen; }
    void restoredSmsSent(uint32_t) override { ++seen; }
    void restoredRegistrationSms(uint32_t) override { ++seen; }
    void restoredReceivedSms(const std::shared_ptr<SmsOperation>& op, uint32_t) override {
        seen += op->model()->destination.size() + op->model()->body.size();
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    telvane::fuzz::FuzzDevice::instance();
    // An exact-size copy: a read past the record is a heap overflow the sanitizer reports.
    const std::vector<uint8_t> buffer(data, data + size);
    Target target;
    for (char state : {'f', 'n', 'p', 'r', 's', 'k', 'x'}) {
        MmsOperation::restoreSpooled(buffer, 0x80000001, state, &target);
        SmsOperation::restoreSpooled(buffer, 7, state, &target);
        SmsOperation::restoreSpooled(buffer, 0x40000002, state, &target);
    }
    return 0;
}
