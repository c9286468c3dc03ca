// The touch controller's answers are outside input: whatever the controller returns for the
// critical-error, indirect-answer and Doppler data reports, the driver gives known messages, a
// word only from exactly four bytes, values only from answers long enough, and never a fault.
//
// Input: byte 0 picks the report the rest answers (0: critical errors, 1: indirect answer,
// 2: Doppler data register); the rest is the controller's answer.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "PeltoDiagnostics/Drivers/ZRBPomvel.h"
#include "kestros/device/Multitouch.h"

using namespace diagnostics;
namespace sim = kestros::device::multitouch::simulator;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Byte 0 must exist because it selects the report; an input of one byte is valid and stands
    // for an empty answer.
    if (size == 0 || size > kestros::fuzz::kMaxInput) return 0;
    kestros::fuzz::temporaryRoot();
    // Made on the first input and reused. The simulator is reset for each input instead, so that
    // an answer set for an earlier one cannot be read again.
    static auto driver = ZRBPomvel::init();
    if (!driver) kestros::fuzz::fail("no driver over the simulated controller");
    sim::reset();
    const std::vector<uint8_t> answer(data + 1, data + size);
    // How much of the answer fits the driver's report buffer. Expectations about lengths use this
    // number, not the full size of the answer.
    const size_t seen = std::min<size_t>(answer.size(), kZRBPomvelReportBufferSize);

    // The remainder lets any first byte pick a report: 5 gives 2, the Doppler data register.
    switch (data[0] % 3) {
        case 0: {
            sim::setReportAnswer(kZRBPomvelCriticalErrorReport, answer);
            uint64_t word = 0;
            auto messages = driver->criticalErrorSet(&word);
            // The word comes from the first four bytes and further bytes do not change it. Bytes
            // 01 00 00 80 must give 0x80000001, and the messages must be those the table lists for
            // that word.
            if (answer.size() >= 4) {
                if (!messages) kestros::fuzz::fail("four bytes read but no messages");
                const uint32_t expected = uint32_t(answer[0]) | uint32_t(answer[1]) << 8 | uint32_t(answer[2]) << 16 |
                                          uint32_t(answer[3]) << 24;
                if (word != expected) kestros::fuzz::fail("word not little-endian");
                if (*messages != ZRBPomvelMessagesForWord(expected)) kestros::fuzz::fail("messages differ from the table");
            } else if (messages) {
                // With three bytes or fewer there must be no message set at all, which is not the
                // same as an empty set.
                kestros::fuzz::fail("messages from a short answer");
            }
            std::set<std::string> known;
            for (const auto& e : ZRBPomvelCriticalErrorTable()) known.insert(e.message);
            if (messages)
                for (const auto& m : *messages)
                    if (!known.count(m)) kestros::fuzz::fail("unknown message", m);
            const bool doppler = driver->didDopplerErrorOccur();
            // The flag is bit 3 of byte 2, bit 19 of the whole word. Three bytes are enough for
            // it, so an answer of 00 00 08 sets the flag although it yields no messages.
            if (doppler != (seen > 2 && (answer[2] & 0x08))) kestros::fuzz::fail("Doppler flag");
            break;
        }
        case 1: {
            // One answer serves all three questions below, since they read the same report.
            sim::setReportAnswer(kZRBPomvelIndirectAnswerReport, answer);
            auto version = driver->getDopplerSiliconVersion();
            if (version && answer.empty()) kestros::fuzz::fail("a version from nothing");
            if (version && *version != "A0" && *version != "TC") kestros::fuzz::fail("unknown version", *version);
            auto error = driver->getDopplerError();
            // An error answer is allowed only when a version was recognised as well, and it must
            // be as long as what the buffer could take.
            if (error && (!version || error->size() != seen)) kestros::fuzz::fail("error answer");
            auto chip = driver->quassChipID();
            // The chip identifier is two bytes, so an answer of one byte must give none.
            if (chip && (chip->size() != 2 || seen < 2)) kestros::fuzz::fail("chip id length");
            break;
        }
        default: {
            sim::setReportAnswer(kZRBPomvelDopplerDataReport, answer);
            const uint32_t events = driver->getDopplerReferenceSignalEvents();
            // The count sits in bytes 28 to 31, yet an answer of exactly 32 bytes must still give
            // 0; it takes 33 for the count to be read.
            if (seen <= 32 && events != 0) kestros::fuzz::fail("events from a short register");
            if (seen > 32) {
                const uint32_t expected = uint32_t(answer[28]) | uint32_t(answer[29]) << 8 |
                                          uint32_t(answer[30]) << 16 | uint32_t(answer[31]) << 24;
                if (events != expected) kestros::fuzz::fail("events not little-endian at 28");
            }
            break;
        }
    }
    return 0;
}
