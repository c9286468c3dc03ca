// The general log and its lines come from the system's files: any bytes give lines, parsed data
// lines and header values without a fault, and the text reader delivers exactly the file's lines.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "PeltoDiagnostics/History/DALogCollectionOperation.h"
#include "PeltoDiagnostics/History/DALogLine.h"
#include "PeltoDiagnostics/History/DATextFile.h"

namespace {

class AllTypes : public diagnostics::DALogCollectionOperation {
public:
    diagnostics::DALogIDs getLogIDs() override {
        return std::vector<std::string>{"109", "115", "210", "288", "backup", "ThermalLevel", "1"};
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    const auto& root = kestros::fuzz::temporaryRoot();
    const std::string bytes(kestros::fuzz::text(data, size));
    const std::filesystem::path path = root / "general.log";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

    // The reader: each line once, in order, the break bytes between them.
    const int before = kestros::fuzz::lowestFreeDescriptor();
    {
        diagnostics::DATextFile file(path, 7);
        std::string joined;
        size_t lines = 0;
        bool allText = true;
        file.enumerateUsingBlock([&](const std::optional<std::string>& line, diagnostics::DATextFileEnumeratorControl&) {
            if (lines++) joined.push_back('\n');
            if (line) joined += *line;
            else allText = false;
            if (lines > size + 1) kestros::fuzz::fail("more lines than bytes");
        });
        if (allText && joined != bytes) kestros::fuzz::fail("the lines are not the file");
        const auto& positions = file.linePositions();
        for (size_t i = 1; i < positions.size(); ++i) {
            if (positions[i] <= positions[i - 1] || positions[i] > size) kestros::fuzz::fail("line index out of order");
        }
    }
    if (kestros::fuzz::lowestFreeDescriptor() != before) kestros::fuzz::fail("descriptor left open");

    // The collection: the file's lines, then data lines parsed and headers read.
    const auto kept = diagnostics::DALogCollectionOperation::latestLogFromFile(path);
    auto operation = std::make_shared<AllTypes>();
    operation->setLatestGeneralLogLines(kept);
    const auto selected = operation->getLogLinesForLogIds(operation->getLogIDs());
    if (selected.size() > kept.size()) kestros::fuzz::fail("more lines selected than read");
    for (const auto& line : diagnostics::DALogLine::logLinesFromArray(selected)) {
        if (line->fields().size() < 2 || line->type() != line->fields()[1]) kestros::fuzz::fail("data line without type");
        for (size_t i = 0; i < line->fields().size() + 2; ++i) (void)line->valueFromFieldAtIndex(i);
        (void)diagnostics::DALogLine::initWithLogLine(*line);
    }
    operation->parseHeadersWithLogLines(selected);
    (void)operation->userFriendlyAppNameForAppName(bytes.substr(0, 16), std::string("com.quillon.x"), {"com.quillon.y"});
    return 0;
}
