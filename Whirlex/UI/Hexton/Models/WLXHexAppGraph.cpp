/*
 * Holds an icon layout in two indexes, one keyed by hex and one by bundle identifier, and edits
 * them together. Edits of the hex index go mostly through setNodeObjectForKey and eraseEntry,
 * which also mark the neighbour counts and radii as stale. Larger edits build on those: they lift
 * nodes off the hex index, put them down elsewhere, collect the touched ones in changedNodes_ and
 * then report to the delegate. Whether an icon hangs together with the centre is decided by
 * checkNode, a flood through occupied cells that remembers its verdicts in two caller-owned sets.
 * Both decoders fill the indexes directly, so they must compute the neighbour counts before the
 * integrity check reads them.
 */
#include "Whirlex/UI/Hexton/Models/WLXHexAppGraph.h"

#include <algorithm>
#include <climits>
#include <mutex>

#include "Whirlex/UI/Hexton/Models/WLXObjCHex.h"
#include "kestros/base/Assert.h"
#include "kestros/base/UUID.h"
#include "kestros/log/Log.h"

namespace whirlex {

using namespace kestros;
using WLX::Hex;

// ---- Node ----

WLXHexAppNode::WLXHexAppNode() : WLXHexAppNode(fakeBundle()) {}

std::string WLXHexAppNode::fakeBundle() { return "com.quillon.unknown." + UUID::createString(); }

// Equality goes by bundle identifier alone: two nodes for one app are equal even when they stand
// on different hexes. A null argument equals nothing, which integrityCheckIgnoringNode relies on
// when no node is to be ignored.
bool WLXHexAppNode::isEqual(const WLXHexAppNode* other) const {
    if (other == this) return true;
    return other && isKindOfMyClass(*other) && other->bundleIdentifier_ == bundleIdentifier_;
}

std::string WLXHexAppNode::description() const {
    return "App: " + bundleIdentifier_ + ": hex: {" + std::to_string(hex_.q) + ", " + std::to_string(hex_.r) + "}";
}

std::shared_ptr<WLXHexAppNode> WLXHexAppNode::copy() const {
    auto n = std::make_shared<WLXHexAppNode>(bundleIdentifier_, hex_);
    // The constructor sets the saved hex to the current one, so a node in the middle of an
    // uncommitted move would lose its way back without this line.
    n->savedHex_ = savedHex_;
    return n;
}

// The saved hex is not written. A decoded node starts with both hexes equal, so an uncommitted
// move comes back as a committed one.
void WLXHexAppNode::encodeWithCoder(plist::Archiver& coder) const {
    coder.encodeString("Bundle", bundleIdentifier_);
    coder.encodeObject("Position", std::make_shared<WLXObjCHex>(hex_));
}

Result<std::shared_ptr<WLXHexAppNode>> WLXHexAppNode::decode(plist::Unarchiver& coder) {
    auto bundle = coder.decodeString("Bundle");
    if (!bundle || bundle->empty()) return Error("WLXHexAppGraph", 1, "node without \"Bundle\"");
    auto position = coder.decodeObjectOf<WLXObjCHex>("Position");
    if (!position) return position.error();
    // The test above catches a failed decode; this one catches a decode that succeeded with a null
    // pointer, which the return below would dereference.
    if (!*position) return Error("WLXHexAppGraph", 1, "node without \"Position\"");
    return std::make_shared<WLXHexAppNode>(*bundle, (*position)->hex());
}

// ---- Graph: queries ----

namespace {
struct OrderedNodes {
    WLXHexAppNodes list;
    std::unordered_set<const WLXHexAppNode*> seen;
    void add(const WLXHexAppNodePtr& n) {
        if (seen.insert(n.get()).second) list.push_back(n);
    }
};
}  // namespace

std::shared_ptr<WLXHexAppGraph> WLXHexAppGraph::copy() const {
    auto g = std::make_shared<WLXHexAppGraph>();
    for (auto& [bundle, node] : nodesByBundle_) {
        auto c = node->copy();
        // One copied object goes into both indexes. The integrity check compares pointers, so two
        // separate copies of the same app would fail it.
        g->nodesByBundle_[bundle] = c;
        g->nodes_[c->hex()] = c;
    }
    // A new graph starts with this flag set and no counts, which is right only while it is empty.
    // Left set here, each range 1 query on the copy would answer 0.
    g->neighborCountValid_ = false;
    g->normalizedRadiusDirty_ = true;
    return g;
}

WLXHexAppNodePtr WLXHexAppGraph::nodeAtHex(Hex h) const {
    auto it = nodes_.find(h);
    return it == nodes_.end() ? nullptr : it->second;
}

WLXHexAppNodePtr WLXHexAppGraph::nodeWithBundleIdentifier(const std::string& bundle) const {
    auto it = nodesByBundle_.find(bundle);
    return it == nodesByBundle_.end() ? nullptr : it->second;
}

// The vector is a snapshot in bundle order that shares the nodes, so a caller can erase from the
// index while looping over it, as changeToMatch does.
WLXHexAppNodes WLXHexAppGraph::allNodes() const {
    WLXHexAppNodes out;
    out.reserve(nodesByBundle_.size());
    for (auto& [_, n] : nodesByBundle_) out.push_back(n);
    return out;
}

std::string WLXHexAppGraph::description() const {
    std::string s = "Graph: {";
    for (auto& [bundle, n] : nodesByBundle_) s += "\n    " + bundle + " = " + n->description() + ";";
    return s + (nodesByBundle_.empty() ? "}" : "\n}");
}

float WLXHexAppGraph::normalizedHorizontalRadius() {
    updateNormalizedRadius();
    return normalizedHorizontalRadius_;
}

float WLXHexAppGraph::normalizedVerticalRadius() {
    updateNormalizedRadius();
    return normalizedVerticalRadius_;
}

// Finds the largest distance of an icon centre from the origin along each axis, in units of the
// hex's side. Hex {2, -1} gives x = 1.732 * (2 - 0.5) = 2.598 and y = -1.5, so it raises the radii
// to at least 2.598 and 1.5. An empty graph gives 0 for both.
void WLXHexAppGraph::updateNormalizedRadius() {
    if (!normalizedRadiusDirty_) return;
    normalizedHorizontalRadius_ = normalizedVerticalRadius_ = 0;
    for (auto& [h, _] : nodes_) {
        float x = WLX::kSqrt3 * (float(h.q) + float(h.r) * 0.5f);
        float y = 1.5f * float(h.r);
        normalizedHorizontalRadius_ = std::max(normalizedHorizontalRadius_, std::fabs(x));
        normalizedVerticalRadius_ = std::max(normalizedVerticalRadius_, std::fabs(y));
    }
    normalizedRadiusDirty_ = false;
}

int32_t WLXHexAppGraph::neighborCountOfHex(Hex h, int32_t minimum, int32_t range) const {
    // The cached path ignores minimum and returns the full count, while the walk below stops once
    // minimum is reached. Compare the result with the minimum passed in; it is an exact count only
    // when minimum is out of reach, as in directNeighborCountOfHex.
    if (range == 1 && neighborCountValid_) {
        auto it = neighborCounts_.find(h);
        return it == neighborCounts_.end() ? 0 : it->second;
    }
    // This is the number of cells within range of a hex, without the hex itself: 6 for range 1, 18
    // for 2, 36 for 3. It is computed in 64 bits and then clamped because range 26755 already
    // exceeds INT32_MAX.
    int64_t limit = 3 * int64_t(range) * (int64_t(range) + 1);
    WLX::HexSpiralIterator it(h, int32_t(std::min<int64_t>(limit, INT32_MAX)));
    int32_t count = 0;
    for (auto s = it.next(); s.valid; s = it.next()) {
        if (!containsNodeAtHex(s.hex)) continue;
        if (++count >= minimum) break;
    }
    return count;
}

// Spirals out from the origin and takes the first empty cell with two or more neighbours. If an
// emptier cell is met first, its neighbour in direction 4 is returned when that is free too, so
// the result may touch fewer than two icons. addNode therefore tests the new node for loneliness
// afterwards.
Hex WLXHexAppGraph::firstGoodEmptyHex() const {
    WLX::HexSpiralIterator it({}, INT32_MAX);
    for (auto s = it.next(); s.valid; s = it.next()) {
        Hex h = s.hex;
        if (containsNodeAtHex(h)) continue;
        if (neighborCountOfHex(h, 2, 1) > 1) return h;
        Hex left = h.neighbor(4, 1);
        if (!containsNodeAtHex(left)) return left;
    }
    return {};
}

// Floods from the node's hex through occupied cells until it meets the origin or a node already
// known to be connected. Success needs an icon on the origin itself, since empty cells are not
// crossed. The sets record the layout as it was during the walk; moving nodes later does not
// update them.
bool WLXHexAppGraph::checkNode(const WLXHexAppNode& node, NodeSet& connected, NodeSet& disconnected) const {
    NodeSet visited;
    HexSet work{node.hex()};
    bool answer = false;
    while (!work.empty()) {
        Hex h = *work.begin();
        work.erase(work.begin());
        auto it = nodes_.find(h);
        if (it == nodes_.end() || visited.count(it->second.get())) continue;
        const WLXHexAppNode* n = it->second.get();
        if (h.isZero() || connected.count(n)) {
            connected.insert(visited.begin(), visited.end());
            // Emptied so that the insert after the loop does not also file these nodes as
            // disconnected.
            visited.clear();
            answer = true;
            break;
        }
        // Touching a node known to be cut off settles the matter: the cells visited so far belong
        // to the same island and join it in the disconnected set below.
        if (disconnected.count(n)) break;
        visited.insert(n);
        WLX::HexNeighborIterator nb(h);
        for (auto s = nb.next(); s.valid; s = nb.next()) work.insert(s.hex);
    }
    disconnected.insert(visited.begin(), visited.end());
    return answer;
}

bool WLXHexAppGraph::checkHexes(const HexSet& hexes, NodeSet& connected, NodeSet& disconnected) const {
    bool any = false;
    // checkNode stands before the || so that it runs for each occupied hex. With the operands
    // swapped, the first success would end the checking and leave the sets incomplete.
    for (auto& h : hexes)
        if (auto n = nodeAtHex(h)) any = checkNode(*n, connected, disconnected) || any;
    return any;
}

WLXHexAppGraph::NodeSet WLXHexAppGraph::disconnectedNodesCheckingHexes(const HexSet& hexes) const {
    NodeSet c, x;
    checkHexes(hexes, c, x);
    return x;
}

// Checks that both indexes describe the same nodes and, if asked, that the layout is compact and
// connected. The ignored node is one that may be lifted off the hex index while still listed by
// bundle. An empty graph passes.
bool WLXHexAppGraph::integrityCheckIgnoringNode(const WLXHexAppNode* ignored, bool shouldCheckNeighbors) const {
    NodeSet seen, c, x;
    for (auto& [h, n] : nodes_) {
        if (!seen.insert(n.get()).second) {
            KESTROS_LOG(log::kErr, "INTEGRITY ERROR: duplicate {}", n->description());
            return false;
        }
        if (!(n->hex() == h)) {
            KESTROS_LOG(log::kErr, "INTEGRITY ERROR: hexes do not match {} or {}", h.description(), n->description());
            return false;
        }
        auto indexed = nodeWithBundleIdentifier(n->bundleIdentifier());
        // Compares pointers, not identifiers. When two nodes in the hex index carry one bundle
        // identifier, the bundle index can point to only one of them, and the other is caught
        // here.
        if (indexed != n) {
            KESTROS_LOG(log::kErr, "INTEGRITY ERROR: nodes do not match {} or {}", n->description(),
                        indexed ? indexed->description() : std::string("(null)"));
            return false;
        }
        if (shouldCheckNeighbors && !n->isEqual(ignored)) {
            // Cells at length 0 and 1 are exempt from the two-neighbour rule, the same limit that
            // isLonelyHex uses.
            if (h.length() >= 2 && !hexHasAtLeastNNearbyNodes(h, 2, 1)) {
                KESTROS_LOG(log::kErr, "INTEGRITY ERROR: neighbor check failed {}", n->description());
                return false;
            }
            if (!checkNode(*n, c, x)) {
                KESTROS_LOG(log::kErr, "INTEGRITY ERROR: disconnected {}", n->description());
                return false;
            }
        }
    }
    // The failure is held back until the loop ends so that each extra node gets logged, not just
    // the first.
    bool extra = false;
    for (auto& [_, n] : nodesByBundle_) {
        if (seen.count(n.get()) || n->isEqual(ignored)) continue;
        KESTROS_LOG(log::kErr, "INTEGRITY ERROR: extra (bundle index) {}", n->description());
        extra = true;
    }
    if (extra) return false;
    // With an ignored node the hex index may be one short, for example 18 hexes against 19 bundles
    // while one icon is lifted.
    bool countsMatch = nodes_.size() == nodesByBundle_.size() || (ignored && nodes_.size() + 1 == nodesByBundle_.size());
    if (!countsMatch) {
        KESTROS_LOG(log::kErr, "INTEGRITY ERROR: nodes count:{} != nodesByBundleCount:{}", nodes_.size(),
                    nodesByBundle_.size());
        return false;
    }
    return true;
}

// ---- Graph: the map and its caches ----

void WLXHexAppGraph::setNodeObjectForKey(const WLXHexAppNodePtr& node, Hex h) {
    // Replaces whatever stood on the hex without touching the old occupant, which stays in the
    // bundle index. A caller that still needs a place for that node must fetch it beforehand. The
    // node's own hex is not set here either.
    nodes_[h] = node;
    neighborCountValid_ = false;
    normalizedRadiusDirty_ = true;
}

void WLXHexAppGraph::removeNodeObjectForKey(Hex h) { eraseEntry(h); }

void WLXHexAppGraph::eraseEntry(Hex h) {
    // Only the hex index changes. The node keeps its hex value and its place in the bundle index,
    // so callers can still read where it stood.
    nodes_.erase(h);
    neighborCountValid_ = false;
    normalizedRadiusDirty_ = true;
}

void WLXHexAppGraph::calculateNeighborCounts() {
    neighborCounts_.clear();
    neighborCountValid_ = false;
    // Each node adds one to its six neighbours, occupied or not, so the table also answers for
    // empty cells. With icons on {0, 0} and {1, 0}, the empty hex {0, 1} gets a count of 2.
    for (auto& [_, n] : nodes_) incrementNeighborCountsForHex(n->hex());
    neighborCountValid_ = true;
}

void WLXHexAppGraph::incrementNeighborCountsForHex(Hex h) {
    WLX::HexNeighborIterator it(h);
    for (auto s = it.next(); s.valid; s = it.next()) {
        int32_t& c = neighborCounts_[s.hex];
        ++c;
        KESTROS_ASSERT(c > 0);
    }
}

void WLXHexAppGraph::decrementNeighborCountsForHex(Hex h) {
    WLX::HexNeighborIterator it(h);
    for (auto s = it.next(); s.valid; s = it.next()) {
        auto e = neighborCounts_.find(s.hex);
        KESTROS_ASSERT(e != neighborCounts_.end() && e->second >= 1);
        --e->second;
    }
}

// A node moved several times in one operation is listed once, at the position of its first change.
void WLXHexAppGraph::noteChanged(const WLXHexAppNodePtr& node) {
    if (std::find(changedNodes_.begin(), changedNodes_.end(), node) == changedNodes_.end()) changedNodes_.push_back(node);
}

void WLXHexAppGraph::moveNodeToHex(const WLXHexAppNodePtr& node, Hex h) {
    // Must come before setHex, because the old key is read from the node. setNodeToHex skips this
    // step and suits nodes already lifted or whose old cell is being taken over.
    eraseEntry(node->hex());
    node->setHex(h);
    setNodeObjectForKey(node, h);
    noteChanged(node);
}

void WLXHexAppGraph::setNodeToHex(const WLXHexAppNodePtr& node, Hex h) {
    node->setHex(h);
    setNodeObjectForKey(node, h);
    noteChanged(node);
}

void WLXHexAppGraph::tellDelegate(const WLXHexAppNodes* added, const WLXHexAppNodes* removed,
                                  const WLXHexAppNodes* moved) {
    // A null list means that kind of change is not reported by this operation, and an empty list
    // means it found none. If the delegate has gone, the call is dropped.
    if (auto d = delegate_.lock()) d->hexAppGraph(*this, added, removed, moved);
}

// ---- Graph: adding and removing ----

WLXHexAppNodePtr WLXHexAppGraph::addNodeWithBundleIdentifier(const std::string& bundle) {
    auto node = std::make_shared<WLXHexAppNode>(bundle, nodes_.empty() ? Hex() : firstGoodEmptyHex());
    addNode(node);
    return node;
}

bool WLXHexAppGraph::addNode(const WLXHexAppNodePtr& node) {
    if (!node || containsNodeAtHex(node->hex())) return false;
    // Read before setNodeObjectForKey clears the flag. If the counts were valid, one more node
    // only raises its six neighbours, so they are brought up to date instead of being rebuilt.
    bool wasValid = neighborCountValid_;
    setNodeObjectForKey(node, node->hex());
    nodesByBundle_[node->bundleIdentifier()] = node;
    if (wasValid) {
        incrementNeighborCountsForHex(node->hex());
        neighborCountValid_ = true;
    }
    if (isLonelyHex(node->hex())) {
        collapseLonelyNodes({node});
        // Makes the re-seated cell the committed one. Otherwise a later revertMove would send the
        // icon back to the lonely hex it was first given.
        node->commitHex();
    }
    WLXHexAppNodes added{node};
    tellDelegate(&added, nullptr, nullptr);
    return true;
}

void WLXHexAppGraph::removeNode(const WLXHexAppNodePtr& node) {
    KESTROS_ASSERT(node && nodeAtHex(node->hex()) == node);
    removeEntryAtHex(node->hex(), node, "removeNode:");
}

void WLXHexAppGraph::removeNodeAtHex(Hex h) {
    auto node = nodeAtHex(h);
    if (!node) return;
    KESTROS_ASSERT(node->hex() == h);
    removeEntryAtHex(h, node, "removeNodeAtHex:");
}

void WLXHexAppGraph::removeEntryAtHex(Hex h, const WLXHexAppNodePtr& node, const char* operation) {
    // The icon on the origin cannot be removed, since connectivity is measured from it and the
    // rest would count as cut off.
    if (node->hex().isZero()) {
        KESTROS_LOG(log::kErr, "[{} {}] ERROR: {} is at zero", kClassName, operation, node->description());
        return;
    }
    changedNodes_.clear();
    nodesByBundle_.erase(node->bundleIdentifier());
    eraseEntry(h);
    collapseToHex(node->hex(), node.get());
    WLXHexAppNodes removed{node};
    // Copied so that the list stays intact if the delegate edits the graph during the call, which
    // would change changedNodes_.
    WLXHexAppNodes moved = changedNodes_;
    tellDelegate(nullptr, &removed, &moved);
}

// Lifts the node but leaves it in the bundle index, so count() is unchanged. It is a temporary
// state: the caller is expected to put it down again with setNodeToHex.
void WLXHexAppGraph::removeNodeWithoutReflow(const WLXHexAppNodePtr& node) {
    if (containsNodeAtHex(node->hex())) eraseEntry(node->hex());
}

// Moves the hole outward along the line from the gap, pulling each icon one cell inward. It stops
// at the first empty cell, or once the hole has fewer than four neighbours. With icons B and C
// beyond gap A, B moves to A; if B's old cell then has three neighbours, the hole stays there and
// C does not move.
void WLXHexAppGraph::collapseToHex(Hex gap, const WLXHexAppNode*) {
    std::optional<Hex> prev;
    WLX::HexLineIterator line(gap, gap.farPoint());
    bool first = true;
    for (auto s = line.next(); s.valid; s = line.next()) {
        Hex h = s.hex;
        if (!first) {
            auto n = nodeAtHex(h);
            if (!n) break;
            moveNodeToHex(n, *prev);
        }
        first = false;
        prev = h;
        if (neighborCountOfHex(h, 4, 1) < 4) break;
    }
    Hex point = prev.value_or(gap);
    KESTROS_ASSERT(!point.isZero());
    HexSet occupied;
    WLXHexAppNodes lonely;
    WLX::HexNeighborIterator nb(point);
    for (auto s = nb.next(); s.valid; s = nb.next()) {
        auto n = nodeAtHex(s.hex);
        if (!n) continue;
        occupied.insert(s.hex);
        // Nodes next to the origin can land in this list too; collapseLonelyNodes skips those that
        // are neither cut off nor lonely.
        if (neighborCountOfHex(s.hex, 2, 1) < 2) lonely.push_back(n);
    }
    // Opening one hole can only cut off groups that touch it, so flooding from its neighbours is
    // enough. The members of such groups end up in x and are then added to the lonely list.
    NodeSet c, x;
    checkHexes(occupied, c, x);
    for (auto& [h, n] : nodes_)
        if (x.count(n.get()) && std::find(lonely.begin(), lonely.end(), n) == lonely.end()) lonely.push_back(n);
    collapseLonelyNodes(lonely, c, x);
}

void WLXHexAppGraph::collapseLonelyNodes(const WLXHexAppNodes& lonely) {
    NodeSet c, x;
    collapseLonelyNodes(lonely, c, x);
}

void WLXHexAppGraph::collapseLonelyNodes(const WLXHexAppNodes& lonely, NodeSet& c, NodeSet& x) {
    if (lonely.empty()) return;
    WLXHexAppNodes order = lonely;
    // The outermost icons are seated first, and icons at equal length keep the order they were
    // given in.
    std::stable_sort(order.begin(), order.end(),
                     [](const WLXHexAppNodePtr& a, const WLXHexAppNodePtr& b) { return a->hex().length() > b->hex().length(); });
    for (auto& n : order) checkNode(*n, c, x);
    for (auto& n : order) {
        // Tested again for each node because the moves made earlier in this loop may already have
        // given it company.
        if (!x.count(n.get()) && !isLonelyHex(n->hex())) continue;
        // Slide inward through empty cells until the next icon on the way to the centre.
        bool takenOut = false;
        Hex target;
        WLX::HexLineIterator line(n->hex(), {});
        // Drops the first cell of the line, the node's own, which would otherwise count as the
        // next icon on the way.
        line.next();
        for (auto s = line.next(); s.valid; s = line.next()) {
            if (auto there = nodeAtHex(s.hex)) {
                checkNode(*there, c, x);
                break;
            }
            if (!takenOut) {
                // Lifted at the first empty cell, and its old verdict is dropped with it. For a
                // node on {4, 0} with the next icon on {1, 0}, the target becomes {3, 0}, then {2,
                // 0}, and the slide ends there.
                removeNodeWithoutReflow(n);
                x.erase(n.get());
                takenOut = true;
            }
            target = s.hex;
        }
        if (takenOut) {
            setNodeToHex(n, target);
            checkNode(*n, c, x);
        }
        if (n->hex().length() < 2) continue;
        // Choose a seat touching at least two icons and connected to the centre.
        std::optional<Hex> best;
        int32_t bestCount = 0;
        bool wellPlaced = false;
        // A node still cut off skips the search, leaves best empty and is sent to
        // firstGoodEmptyHex.
        if (!x.count(n.get())) {
            int occupiedNeighbours = 0;
            WLX::HexNeighborIterator nbs(n->hex());
            for (auto s = nbs.next(); s.valid; s = nbs.next()) {
                Hex nb = s.hex;
                if (containsNodeAtHex(nb)) {
                    if (++occupiedNeighbours >= 2) {
                        wellPlaced = true;
                        break;
                    }
                    continue;
                }
                HexSet around;
                WLX::HexNeighborIterator a(nb);
                for (auto t = a.next(); t.valid; t = a.next()) around.insert(t.hex);
                if (!checkHexes(around, c, x)) continue;
                int32_t d = directNeighborCountOfHex(nb);
                if (d < 2) continue;
                // The seat with the most neighbours wins, and a tie goes to the one closer to the
                // centre. A seat with 3 neighbours at length 4 beats one with 2 at length 2; on a
                // full tie the first found stays.
                if (d > bestCount || (d == bestCount && (!best || nb.length() < best->length()))) {
                    best = nb;
                    bestCount = d;
                }
            }
        }
        if (wellPlaced) continue;
        // Lifted before the fallback search runs, so that the node's present cell counts as empty
        // there.
        removeNodeWithoutReflow(n);
        setNodeToHex(n, best ? *best : firstGoodEmptyHex());
    }
}

// ---- Graph: dragging ----

Hex WLXHexAppGraph::carryAlongPath(const WLXHexAppNodePtr& dragged, Hex from, Hex to) {
    WLXHexAppNodePtr carried = dragged;
    Hex last = from;
    WLX::HexPathIterator path(from, to);
    for (auto s = path.next(); s.valid && carried; s = path.next()) {
        // The occupant must be fetched before setNodeToHex overwrites its entry. Dragging A from
        // cell 1 to cell 3 past B on 2 and C on 3 puts A on 3, C on 2 and B on 1; the emptied cell
        // 1 ends the chain.
        auto standing = nodeAtHex(s.hex);
        setNodeToHex(carried, s.hex);
        carried = standing;
        last = s.hex;
    }
    KESTROS_ASSERT(!carried);
    return last;
}

void WLXHexAppGraph::moveNode(const WLXHexAppNodePtr& node, Hex target, bool final) {
    if (target.isZero() || node->hex().isZero()) {
        KESTROS_LOG(log::kErr, "[{} {}] ERROR: {} or {} is zero", kClassName, "moveNode:toHex:final:",
                    target.description(), node->description());
        return;
    }
    changedNodes_.clear();
    std::optional<WLXHexAppNodes> lonely;
    if (node->hex() == target) {
        if (final) lonely = WLXHexAppNodes{node};
    } else {
        // Each preview starts from the committed layout, so pushes from earlier drag steps do not
        // pile up. The source is read afterwards because this may have put the node back on its
        // saved hex.
        revertMove();
        Hex source = node->hex();
        bool chain = true;
        WLX::HexPathIterator path(target, source);
        for (auto s = path.next(); s.valid; s = path.next())
            if (s.hex.isZero() || !containsNodeAtHex(s.hex)) chain = false;
        // With icons on the whole path and the origin not on it, the icons just shift by one. The
        // same cells stay occupied, so nobody can become lonely and no re-seating is needed.
        if (chain) {
            removeNodeWithoutReflow(node);
            Hex end = carryAlongPath(node, target, source);
            KESTROS_ASSERT(end == source);
        } else {
            removeNodeWithoutReflow(node);
            lonely = WLXHexAppNodes{};
            collapseToHex(source, node.get());
            if (!containsNodeAtHex(target)) {
                setNodeToHex(node, target);
                if (final) lonely->push_back(node);
            } else {
                // The target is taken, so the nearest free cell found along the rays becomes the
                // push point, and the icons between are shifted towards it. With B on the target
                // and C behind it, the dragged node takes the target, B takes C's cell and C lands
                // on the push point.
                WLX::HexRayIterator rays(target, true);
                Hex push;
                for (auto s = rays.next(); s.valid; s = rays.next())
                    if (!containsNodeAtHex(s.hex)) {
                        push = s.hex;
                        break;
                    }
                // The last node carried is the one that lands on the push point.
                WLXHexAppNodePtr carried = node, landed;
                WLX::HexPathIterator to(target, push);
                for (auto s = to.next(); s.valid && carried; s = to.next()) {
                    auto standing = nodeAtHex(s.hex);
                    setNodeToHex(carried, s.hex);
                    landed = carried;
                    carried = standing;
                    if (!carried) KESTROS_ASSERT(s.hex == push);
                }
                KESTROS_ASSERT(!carried);
                if (landed) lonely->push_back(landed);
            }
        }
    }
    if (lonely && !lonely->empty()) collapseLonelyNodes(*lonely);
    // revertMove records its nodes as well, so the delegate also hears about icons that went back
    // to their saved hexes.
    if (!changedNodes_.empty()) {
        WLXHexAppNodes moved = changedNodes_;
        tellDelegate(nullptr, nullptr, &moved);
    }
}

void WLXHexAppGraph::commitMove() {
    for (auto& [_, n] : nodes_) n->commitHex();
}

void WLXHexAppGraph::revertMove() {
    WLXHexAppNodes moved;
    for (auto& [_, n] : nodesByBundle_)
        if (n->moved()) moved.push_back(n);
    // The nodes are lifted first and put down in a second pass. If A and B had swapped cells, a
    // single pass would put A on its old cell, where B still stands, and lifting B from there
    // would then erase A.
    for (auto& n : moved) removeNodeWithoutReflow(n);
    for (auto& n : moved) setNodeToHex(n, n->savedHex());
}

// ---- Graph: matching ----

void WLXHexAppGraph::changeToMatch(const WLXHexAppGraph& other) {
    if (!other.integrityCheck()) {
        KESTROS_LOG(log::kErr, "ERROR: graph did not pass integrity check: {}", other.description());
        return;
    }
    WLXHexAppNodes added, removed, moved;
    for (auto& n : allNodes()) {
        if (other.nodeWithBundleIdentifier(n->bundleIdentifier())) continue;
        nodesByBundle_.erase(n->bundleIdentifier());
        // The cell is cleared only if this very node is registered there, so another icon on that
        // hex keeps its entry.
        if (nodeAtHex(n->hex()) == n) eraseEntry(n->hex());
        removed.push_back(n);
    }
    for (auto& o : other.allNodes()) {
        auto m = nodeWithBundleIdentifier(o->bundleIdentifier());
        if (!m) {
            added.push_back(o->copy());
        } else if (!(m->hex() == o->hex())) {
            if (nodeAtHex(m->hex()) == m) eraseEntry(m->hex());
            // Only the current hex changes, so moved() is true for these nodes unless the new hex
            // equals the saved one, and commitMove has to run to make the layout permanent. They
            // are put into the hex index after the loop, so that two icons trading places do not
            // erase each other.
            m->setHex(o->hex());
            moved.push_back(m);
        }
    }
    for (auto& m : moved) setNodeObjectForKey(m, m->hex());
    for (auto& a : added) {
        setNodeObjectForKey(a, a->hex());
        nodesByBundle_[a->bundleIdentifier()] = a;
    }
    if (!added.empty() || !removed.empty() || !moved.empty()) tellDelegate(&added, &removed, &moved);
}

void WLXHexAppGraph::resetToDefaults(WLXHexAppGraph& defaults) {
    // This edits the graph passed in: apps missing here are removed from it, and apps only found
    // here are added to it. removeNode refuses the icon on the origin, so that one stays and is
    // added to this graph if it was missing.
    for (auto& n : defaults.allNodes())
        if (!nodeWithBundleIdentifier(n->bundleIdentifier()) && defaults.nodeAtHex(n->hex()) == n)
            defaults.removeNode(n);
    for (auto& [bundle, _] : nodesByBundle_)
        if (!defaults.nodeWithBundleIdentifier(bundle)) defaults.addNodeWithBundleIdentifier(bundle);
    changeToMatch(defaults);
}

// ---- Archives ----

const std::set<std::string>& WLXHexAppGraph::allowedArchiveClasses() {
    static const std::set<std::string> classes = [] {
        WLXObjCHex::registerClasses();
        plist::registerArchivableClass<WLXHexAppNode>(WLXHexAppNode::kClassName);
        plist::registerArchivableClass<WLXHexAppGraph>(WLXHexAppGraph::kClassName);
        return std::set<std::string>{kClassName, WLXHexAppNode::kClassName, WLXObjCHex::kClassName,
                                     WLXHexPoint::kClassName};
    }();
    return classes;
}

void WLXHexAppGraph::encodeWithCoder(plist::Archiver& coder) const {
    coder.encodeInt("Version", int32_t(1));
    std::vector<std::shared_ptr<const plist::Archivable>> nodes;
    for (auto& [_, n] : nodes_) nodes.push_back(n);
    coder.encodeObjects("Nodes", nodes);
}

Result<std::shared_ptr<WLXHexAppGraph>> WLXHexAppGraph::decode(plist::Unarchiver& coder) {
    auto fail = [](std::string why) -> Result<std::shared_ptr<WLXHexAppGraph>> {
        KESTROS_LOG(log::kErr, "ERROR: invalid icon positions, resetting to default");
        return Error("WLXHexAppGraph", 2, std::move(why));
    };
    auto g = std::make_shared<WLXHexAppGraph>();
    // A missing version is accepted, as is anything up to 1; only a newer archive is refused.
    if (coder.containsValue("Version")) {
        auto version = coder.decodeInt("Version");
        if (!version) return fail("\"Version\" is not a number");
        if (*version > 1) return fail("\"Version\" " + std::to_string(*version));
    }
    auto nodes = coder.decodeObjects("Nodes");
    if (!nodes) return fail("no \"Nodes\": " + nodes.error().description());
    for (auto& o : *nodes) {
        auto n = std::dynamic_pointer_cast<WLXHexAppNode>(o);
        if (!n) return fail("an entry of \"Nodes\" is not a node");
        // On a shared hex the first node wins, while for a repeated bundle the last one does.
        // Either kind of duplicate leaves the two indexes disagreeing, and the integrity check
        // below refuses the archive.
        if (!g->containsNodeAtHex(n->hex())) g->nodes_[n->hex()] = n;
        g->nodesByBundle_[n->bundleIdentifier()] = n;
    }
    g->normalizedRadiusDirty_ = true;
    // Needed before the check: nodes_ was filled directly, so the flag is still set from
    // construction while the table is empty, and icons at length 2 or more would seem to have no
    // neighbours.
    g->calculateNeighborCounts();
    if (!g->integrityCheck()) return fail("integrity check");
    return g;
}

Result<plist::Bytes> WLXHexAppGraph::archivedData() const {
    // Called only for its side effect of registering the classes.
    allowedArchiveClasses();
    // Lets the archiver take a shared pointer without copying the graph. It reports the graph's
    // class name, so the data decodes as a graph. It holds a plain reference and must not outlive
    // this call.
    struct Borrowed : plist::Archivable {
        const WLXHexAppGraph& g;
        explicit Borrowed(const WLXHexAppGraph& graph) : g(graph) {}
        std::string className() const override { return kClassName; }
        void encodeWithCoder(plist::Archiver& coder) const override { g.encodeWithCoder(coder); }
    };
    return plist::archivedData(std::make_shared<Borrowed>(*this));
}

std::shared_ptr<WLXHexAppGraph> WLXHexAppGraph::unarchive(std::span<const uint8_t> data) {
    auto g = plist::unarchive<WLXHexAppGraph>(data, allowedArchiveClasses());
    if (!g) return nullptr;
    return *g;
}

plist::Value WLXHexAppGraph::archiveToPropertyList() const {
    plist::Dictionary d;
    for (auto& [bundle, n] : nodesByBundle_)
        d.set(bundle, plist::Value::array({plist::Value(int64_t(n->hex().q)), plist::Value(int64_t(n->hex().r))}));
    return std::move(d).freeze();
}

std::shared_ptr<WLXHexAppGraph> WLXHexAppGraph::unarchiveFromPropertyList(const plist::Value& object) {
    if (!object.isDictionary()) return nullptr;
    auto g = std::make_shared<WLXHexAppGraph>();
    if (!g->initFromPropertyList(object)) return nullptr;
    return g;
}

// Starts from a blank graph, which also drops the delegate, so setDelegate has to come afterwards.
// An empty dictionary succeeds with an empty graph; a bad entry leaves the graph empty and returns
// false.
bool WLXHexAppGraph::initFromPropertyList(const plist::Value& dictionary) {
    *this = WLXHexAppGraph();
    if (!dictionary.isDictionary()) return false;
    auto fail = [this] {
        KESTROS_LOG(log::kErr, "ERROR: invalid icon plist, resetting to default");
        *this = WLXHexAppGraph();
        return false;
    };
    auto entries = dictionary.entries();
    if (entries.empty()) return true;
    for (auto& [key, value] : entries) {
        if (key.empty() || !value.isArray() || value.size() != 2) return fail();
        auto& first = value.elements().front();
        auto& last = value.elements().back();
        if (!first.isNumber() || !last.isNumber()) return fail();
        // A coordinate beyond 32 bits would wrap onto some other hex: refused.
        int64_t q = first.asInt64(), r = last.asInt64();
        if (q < INT32_MIN || q > INT32_MAX || r < INT32_MIN || r > INT32_MAX) return fail();
        Hex h{int32_t(q), int32_t(r)};
        if (containsNodeAtHex(h)) return fail();
        auto node = std::make_shared<WLXHexAppNode>(key, h);
        nodes_[h] = node;
        nodesByBundle_[key] = node;
    }
    if (nodes_.size() != nodesByBundle_.size() || nodes_.size() != entries.size()) return fail();
    calculateNeighborCounts();
    // Also refuses a layout with nothing on the origin: a single app at [1, 0] passes the
    // neighbour rule but never reaches the centre.
    if (!integrityCheck()) return fail();
    return true;
}

}  // namespace whirlex
