// Element descriptions per second: the spoken description of the elements of an in-process
// fixture application (buttons, a slider, a text field being edited, headings, links, images), as
// the element manager asks for them when it speaks an element, read from a fresh wrapper (every
// attribute asked of the application once) and from a wrapper whose cache is warm; and the
// braille line of the same elements.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kestros/accessibility/AXConstants.h"
#include "kestros/accessibility/AXFixtureApplication.h"
#include "kestros/accessibility/AXUIElement.h"
#include "kestros/root/Root.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Output/SPTAttributedString.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"

namespace {

namespace ax = kestros::accessibility;
using spokeltouch::SPTElement;
using spokeltouch::SPTOutputRequest;

constexpr int32_t kPid = 7431;
constexpr int kElements = 100;

// The options the element manager speaks an element with: a touched element (0x200802: context
// descriptors, custom actions hint, hint) and one found by a search (0x200002: context
// descriptors, hint).
constexpr int32_t kTouchedOptions =
    SPTElement::kDescribeContextDescriptors | SPTElement::kDescribeCustomActionsHint | SPTElement::kDescribeHint;
constexpr int32_t kSearchOptions = SPTElement::kDescribeContextDescriptors | SPTElement::kDescribeHint;
static_assert(kTouchedOptions == 0x200802 && kSearchOptions == 0x200002);

void setUp() {
    static bool done = [] {
        static const auto root = std::filesystem::temp_directory_path() / "spokeltouch-description-bench";
        std::filesystem::create_directories(root);
        kestros::root::setRoot(root);
        setenv("KESTROS_BUNDLE_PATH", SPT_RESOURCES_DIR, 1);
        std::string elements;
        const uint64_t kinds[] = {ax::kAXTraitButton, ax::kAXTraitButton | ax::kAXTraitSelected, ax::kAXTraitAdjustable,
                                  ax::kAXTraitTextEntry | ax::kAXTraitIsEditing, ax::kAXTraitHeader, ax::kAXTraitLink,
                                  ax::kAXTraitImage, ax::kAXTraitStaticText};
        for (int i = 1; i <= kElements; ++i) {
            if (!elements.empty()) elements += ", ";
            const uint64_t traits = kinds[i % std::size(kinds)];
            elements += "{\"id\": " + std::to_string(i) + ", \"label\": \"Item " + std::to_string(i) +
                        " button\", \"value\": \"" + std::to_string(i % 7) + "\", \"hint\": \"Does thing " +
                        std::to_string(i) + "\", \"traits\": " + std::to_string(traits) + ", \"frame\": [0, " +
                        std::to_string(i * 20) + ", 150, 20]}";
        }
        auto app = ax::AXFixtureApplication::fromJSON("{\"bundleIdentifier\": \"com.kestros.describebench\", \"pid\": " +
                                                      std::to_string(kPid) + ", \"elements\": [" + elements + "]}");
        if (!app.ok()) std::abort();
        static auto keep = *app;
        keep->registerInProcess();
        return true;
    }();
    (void)done;
}

std::shared_ptr<SPTElement> wrap(int i) {
    return SPTElement::elementWithUIElement(ax::AXUIElement::create(ax::AXElementRef{kPid, static_cast<uint64_t>(i)}));
}

void BM_DescriptionFreshElement(benchmark::State& state) {
    setUp();
    const auto options = static_cast<int32_t>(state.range(0));
    int i = 0;
    for (auto _ : state) {
        auto element = wrap(i % kElements + 1);
        auto request = SPTOutputRequest::createRequest();
        element->addTextualInformationToRequest(*request, options);
        benchmark::DoNotOptimize(request->numberOfActions());
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DescriptionFreshElement)->Arg(kTouchedOptions)->Arg(kSearchOptions);

void BM_DescriptionCachedElement(benchmark::State& state) {
    setUp();
    const auto options = static_cast<int32_t>(state.range(0));
    std::vector<std::shared_ptr<SPTElement>> elements;
    for (int i = 1; i <= kElements; ++i) elements.push_back(wrap(i));
    size_t i = 0;
    for (auto _ : state) {
        auto request = SPTOutputRequest::createRequest();
        elements[i % elements.size()]->addTextualInformationToRequest(*request, options);
        benchmark::DoNotOptimize(request->numberOfActions());
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DescriptionCachedElement)->Arg(kTouchedOptions)->Arg(kSearchOptions);

void BM_BrailleLine(benchmark::State& state) {
    setUp();
    std::vector<std::shared_ptr<SPTElement>> elements;
    for (int i = 1; i <= kElements; ++i) elements.push_back(wrap(i));
    size_t i = 0;
    for (auto _ : state) {
        spokeltouch::SPTAttributedString line;
        elements[i % elements.size()]->addTextualInformationToBrailleLine(line, 0, kestros::plist::Value(), false,
                                                                          nullptr, nullptr);
        benchmark::DoNotOptimize(line.length());
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BrailleLine);

}  // namespace

BENCHMARK_MAIN();
