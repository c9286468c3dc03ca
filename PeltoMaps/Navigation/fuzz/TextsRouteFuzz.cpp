// The guidance texts of whatever route the phone sends: details that decode (or a route fixture's
// JSON) give their composed route's companion steps, and every step's instruction, alternatives,
// fitted instruction, record, footer text and look-up answer without fault; a look-up never
// names a step outside the list. The first byte picks the input: 0 the details' wire bytes,
// anything else a fixture's JSON text.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "FuzzSupport.h"
#include "PeltoMaps/Navigation/Artwork.h"
#include "PeltoMaps/Navigation/InstructionsRouteDetails.h"
#include "PeltoMaps/Navigation/TransitCompanionStep.h"
#include "PeltoMaps/Navigation/TransitInstruction.h"
#include "kestros/maps/GuidanceRouteFixture.h"

namespace {

using namespace kestros::maps;
using namespace peltomaps;

void exercise(GeoCompanionRouteDetails details) {
    const auto route = GeoComposedRoute::initWithCompanionRoute(details);
    if (route->isTransit()) details.setSteps(PeltoTransitExtras::companionSteps(*route));
    for (const auto& composed : route->steps()) {
        for (int32_t context = 0; context < 4; ++context) {
            (void)PeltoTransitExtras::transitInstructionInContext(composed, context);
        }
        (void)TransitInstruction::instructionForUncertainArrivalToStationStep(*composed, 1);
    }
    const auto font = kestros::ui::Font::system(15);
    const auto& steps = details.steps();
    for (const auto& step : steps) {
        if (!step) continue;
        std::vector<std::string> alternatives;
        (void)PeltoNavExtras::instructionForStep(details, *step, &alternatives);
        (void)PeltoNavExtras::instructionForStep(details, *step, font, 140);
        (void)PeltoNavExtras::instructionsForStep(details, *step, font, 140);
        (void)PeltoNavExtras::instructionForFooterStep(details, *step, font);
        (void)PeltoNavExtras::stepIsLast(details, *step);
        const uint32_t index = PeltoNavExtras::stepIndexWithID(&details, step->stepID());
        if (index != kNoStepIndex && index >= steps.size()) kestros::fuzz::fail("look-up past the steps");
        const auto found = PeltoNavExtras::stepWithID(&details, step->stepID());
        if ((index == kNoStepIndex) != (found == nullptr)) kestros::fuzz::fail("look-up index and step disagree");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > kestros::fuzz::kMaxInput) return 0;
    // Artwork is rendered headless; nothing to draw for the texts.
    PeltoTransitArtworkManager::setRenderer([](const GeoArtworkDataSource&, int64_t, double) { return kestros::ui::ImagePtr(); });
    const std::span<const uint8_t> bytes(data + 1, size - 1);
    if (data[0] == 0) {
        if (const auto d = GeoCompanionRouteDetails::initWithData(bytes)) exercise(*d);
    } else if (auto f = GuidanceRouteFixture::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
        exercise(std::move(f->details));
    }
    return 0;
}
