// The telephony service's remind-me-later message as any sender may shape it: its user info is
// read without a crash, a title template is used only in its one safe form (exactly one "%@", no
// other conversion), and the provider posts at most one lock-screen bulletin per message.
#include <memory>

#include "FuzzSupport.h"
#include "PeltoCalendar/AGXPSTReminderProvider.h"
#include "kestros/dwx/DWXRemindMeLater.h"
#include "kestros/plist/Serialization.h"
#include "kestros/postrel/DataProviderHost.h"

using namespace kestros;
namespace pst = kestros::postrel::provider;

namespace {

// The safe form, counted independently of the formatter: "%%" pairs aside, one "%@" and no other "%".
bool isSafeTemplate(std::string_view format) {
    int placeholders = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        if (i + 1 < format.size() && format[i + 1] == '%') {
            ++i;
        } else if (i + 1 < format.size() && format[i + 1] == '@') {
            ++placeholders;
            ++i;
        } else {
            return false;
        }
    }
    return placeholders == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    (void)fuzz::temporaryRoot();
    static auto host = pst::PSTRecordingDataProviderHost::install();
    static auto provider = std::make_shared<peltocalendar::AGXPSTReminderProvider>();

    auto value = plist::decode(fuzz::text(data, size));
    if (!value) return 0;
    const auto message = peltocalendar::AGXRemindMeLaterMessage::from(*value);
    if (message.callBackFormatString) {
        const auto title = peltocalendar::AGXFormatCallBackTitle(*message.callBackFormatString, message.caller.value_or(""));
        if (title.has_value() != isSafeTemplate(*message.callBackFormatString))
            fuzz::fail("a title template taken or refused against its form", *message.callBackFormatString);
    }

    host->clearCalls();
    provider->receiveMessageWithName(dwx::kDWXRemindMeLaterPostrelMessageName, *value);
    const auto added = host->calls(pst::PSTDataProviderFunction::AddBulletinToLockScreen);
    if (added.size() > 1) fuzz::fail("more than one bulletin for one message");
    if (!added.empty() && message.isWhenILeave && message.callBackFormatString &&
        isSafeTemplate(*message.callBackFormatString)) {
        const auto expected = peltocalendar::AGXFormatCallBackTitle(*message.callBackFormatString, message.caller.value_or(""));
        if (!expected || added.front().bulletin->title != *expected) fuzz::fail("the safe template was not used");
    }
    return 0;
}
