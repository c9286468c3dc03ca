// Backup, usage and thermal lines come from the system's general log: any bytes give typed lines
// and test findings without a fault, within their bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "PeltoDiagnostics/History/DABackupHistoryTest.h"
#include "PeltoDiagnostics/History/DATemperatureHistoryTest.h"
#include "PeltoDiagnostics/History/DAUnsupportedAppTest.h"
#include "PeltoDiagnostics/History/DAUsageProfileTest.h"

// One input takes the whole path: it is cut into texts, parsed into generic lines, and each line
// is turned into the backup, usage and thermal forms. The same parsed vector then goes to five
// history tests. A broken rule ends in fail(); plain getters are called only to show that they
// survive the bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    const std::string bytes(kestros::fuzz::text(data, size));
    std::vector<std::string> texts;
    size_t start = 0;
    // The index runs one past the last byte so that a final text without a newline is also pushed.
    // "a\nb" gives "a" and "b", "a\n" gives "a" and an empty text, and an empty input gives one
    // empty text.
    for (size_t i = 0; i <= bytes.size(); ++i)
        if (i == bytes.size() || bytes[i] == '\n') {
            texts.push_back(bytes.substr(start, i - start));
            start = i + 1;
        }
    const auto lines = diagnostics::DALogLine::logLinesFromArray(texts);

    for (const auto& line : lines) {
        // Nothing filters by type first, so a backup line is built from a line of any type. The
        // result is dereferenced at once, which relies on every parsed line giving an object.
        auto backup = diagnostics::DABackupRestoreLogLine::initWithLogLine(*line);
        const int64_t type = backup->backupRestoreEventType();
        // Whatever the source line's type is, the event type must come out as one of these two
        // constants.
        if (type != diagnostics::kDABackupEventType && type != diagnostics::kDARestoreEventType) kestros::fuzz::fail("event type");
        auto event = diagnostics::DABackupRestoreEvent::initWithDate(backup->date(), backup->eventSubType(),
                                                                     backup->didSucceed(), backup->backupCode());
        if (!event->dictionary().isDictionary()) kestros::fuzz::fail("event dictionary");
        auto usage = diagnostics::DAUsageLogLine::initWithLogLine(*line);
        (void)usage->usageTime();
        (void)usage->standbyTime();
        (void)usage->batteryLevel();
        auto thermal = diagnostics::DAThermalLogLine::initWithLogLine(*line);
        // A thermal line reports the fixed type "Thermal" and keeps the source line's own type as
        // its event type, hence the comparison with line->type().
        if (thermal->type() != "Thermal" || thermal->eventType() != line->type()) kestros::fuzz::fail("thermal type");
        (void)thermal->maxTemp();
    }

    auto backupTest = std::make_shared<diagnostics::DABackupHistoryTest>();
    // The lines are set before parseLogs(), which works on them; start() is not called and no log
    // file is read.
    backupTest->setLogLines(lines);
    backupTest->parseLogs();
    // This holds in one direction only: a last event without any successful one is allowed.
    if (backupTest->lastSuccessfulBackupEvent() && !backupTest->lastBackupEvent()) kestros::fuzz::fail("success without event");
    auto restoreTest = std::make_shared<diagnostics::DABackupRestoreHistoryTest>();
    restoreTest->setLogLines(lines);
    restoreTest->parseLogs();

    auto usageTest = std::make_shared<diagnostics::DAUsageProfileTest>();
    usageTest->setLogLines(lines);
    usageTest->parseLogs();
    if (!usageTest->dataDictionary().isDictionary()) kestros::fuzz::fail("usage data");

    auto thermalTest = std::make_shared<diagnostics::DATemperatureHistoryTest>();
    thermalTest->setLogLines(lines);
    thermalTest->parseLogs();
    // A line may add at most one warning, so three lines allow counts from 0 to 3.
    if (thermalTest->temperatureWarningCount() < 0 || thermalTest->temperatureWarningCount() > int32_t(lines.size()))
        kestros::fuzz::fail("warning count");
    if (thermalTest->responseCode() < 0 || thermalTest->responseCode() > 2) kestros::fuzz::fail("response code");
    // Lines with negative temperatures, or with none, must still leave the maximum at 0 or above.
    if (thermalTest->maxTemperture() < 0) kestros::fuzz::fail("max below start");

    auto appsTest = std::make_shared<diagnostics::DAUnsupportedAppTest>();
    appsTest->setLogLines(lines);
    appsTest->parseLogs();
    // Names are reported only if they are keys of the test's own list, so arbitrary text from a
    // log line cannot become a result.
    for (const auto& name : appsTest->unsupportedApps())
        if (!appsTest->unsupportedApplicationsList().count(name)) kestros::fuzz::fail("name not in the list");
    return 0;
}
