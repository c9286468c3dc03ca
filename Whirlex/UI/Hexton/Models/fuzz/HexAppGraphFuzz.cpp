// Icon arrangements as they arrive from the phone (keyed archives) or ship with the shell
// (property lists): any input gives a sound graph or none, never a crash; a graph given out passes
// its own check, survives a round trip, and takes placements, drags and removals.
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "Whirlex/UI/Hexton/Models/WLXHexAppGraph.h"
#include "kestros/plist/Serialization.h"

using namespace whirlex;
using namespace kestros;

namespace {
void exercise(WLXHexAppGraph& g) {
    if (!g.integrityCheck()) fuzz::fail("a decoded graph fails its check");
    auto data = g.archivedData();
    if (!data) fuzz::fail("a decoded graph does not archive");
    auto back = WLXHexAppGraph::unarchive(*data);
    if (!back || back->count() != g.count()) fuzz::fail("the archive round trip changed the graph");
    auto list = WLXHexAppGraph::unarchiveFromPropertyList(g.archiveToPropertyList());
    if (!list || list->count() != g.count()) fuzz::fail("the property-list round trip changed the graph");
    // Only graphs with the clock at the centre are edited by the launcher.
    auto centre = g.nodeAtHex({});
    if (!centre || g.count() > 64) return;
    if (!g.nodeWithBundleIdentifier("com.example.fuzz")) g.addNodeWithBundleIdentifier("com.example.fuzz");
    for (auto& n : g.allNodes()) {
        if (n->hex().isZero()) continue;
        g.moveNode(n, n->hex().neighbor(1, 1).isZero() ? n->hex().neighbor(0, 2) : n->hex().neighbor(1, 1), false);
        g.revertMove();
        g.removeNode(n);
        break;
    }
    if (!g.integrityCheck()) fuzz::fail("edits broke the graph");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    (void)fuzz::temporaryRoot();
    std::span<const uint8_t> bytes(data, size);
    if (auto g = WLXHexAppGraph::unarchive(bytes)) exercise(*g);
    if (auto v = plist::decode(bytes))
        if (auto g = WLXHexAppGraph::unarchiveFromPropertyList(*v)) exercise(*g);
    return 0;
}
