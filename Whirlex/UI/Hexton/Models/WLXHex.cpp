/*
 * Rounds fractional cube coordinates to cells and walks the grid in spirals, lines, two-leg paths
 * and rays. The third coordinate s = -q - r is derived where needed, and the three sum to zero.
 * The iterators hold just a position and counters, and each call to next() moves them on by one
 * yield.
 */
#include "Whirlex/UI/Hexton/Models/WLXHex.h"

#include <cmath>

#include "kestros/base/Assert.h"

namespace whirlex::WLX {

std::string Hex::description() const {
    return "hex {" + std::to_string(q) + "," + std::to_string(r) + "}";
}

Hex hexFromCube(float x, float y, float z) {
    // Rounding each part alone can break the zero sum, so the part with the largest error is
    // rebuilt from the others. (0.6, -1.15, 0.55) rounds to (1, -1, 1); z is off most and becomes
    // 0, giving (1, 0). An error in y needs no repair, since y is not returned.
    float rx = std::round(x), ry = std::round(y), rz = std::round(z);
    float dx = std::fabs(rx - x), dy = std::fabs(ry - y), dz = std::fabs(rz - z);
    if (dx > dy && dx > dz)
        rx = -ry - rz;
    else if (dy <= dz)
        rz = -rx - ry;
    return {int32_t(rx), int32_t(rz)};
}

HexDirectionClass hexDirectionClass(int32_t x, int32_t y, int32_t z) {
    int32_t ax = std::abs(x), ay = std::abs(y), az = std::abs(z);
    // Two parts sharing the largest magnitude mean an axis: (1, -1, 0) is class 1. Otherwise it
    // lies between two: (2, -3, 1) is class 6.
    bool yNotLargest = ax > ay ? ay < ax : ay < az;
    if (yNotLargest) {
        if (ax < az) return {az, z > 0 ? 11 : 8};
        if (ax == az) return {ax, x > 0 ? 2 : 5};
        return {ax, x > 0 ? 7 : 10};
    }
    if (ay == ax) return {ax, y > 0 ? 4 : 1};
    if (ay == az) return {ay, y > 0 ? 3 : 0};
    return {ay, y > 0 ? 9 : 6};
}

Hex hexApproachPoint(const Hex& a, const Hex& b, const Hex& p) {
    int64_t pq = int64_t(p.q) - a.q, pr = int64_t(p.r) - a.r;
    int64_t dq = int64_t(b.q) - a.q, dr = int64_t(b.r) - a.r;
    int64_t d = pq * dq + pr * dr + (pq + pr) * (dq + dr);
    // This also covers p equal to a, where m would be 0 and the division below invalid.
    if (d < 1) return a;
    int64_t m = pq * pq + pr * pr + (pq + pr) * (pq + pr);
    if (m <= d) return b;
    float t = float(d) / float(m);
    float x = float(a.q) + t * float(dq);
    float y = float(-a.q - a.r) + t * float(-(dq + dr));
    float z = float(a.r) + t * float(dr);
    return hexFromCube(x, y, z);
}

int32_t hexApproachDistance(const Hex& a, const Hex& b, const Hex& p) {
    return p.distance(hexApproachPoint(a, b, p));
}

HexStep HexSpiralIterator::next() {
    static constexpr HexDirection kTurns[6] = {2, 3, 4, 5, 0, 1};
    if (count_ >= limit_) return {};
    current_ = current_.neighbor(direction_, 1);
    int32_t d = count_ - ringStart_;
    if (d >= 6 * ring_) {
        ++ring_;
        ringStart_ = count_;
        // The step above closed the old ring on its first cell; one more in direction 0 enters the
        // next.
        current_ = current_.neighbor(0, 1);
        d = 0;
    }
    int32_t segment = (d / ring_) % 6;
    KESTROS_ASSERT(segment >= 0 && segment < 6);
    direction_ = kTurns[segment];
    ++count_;
    return {true, current_};
}

HexLineIterator::HexLineIterator(Hex a, Hex b)
    : x_(float(a.q)), y_(float(-a.q - a.r)), z_(float(a.r)), n_(a.distance(b)) {
    if (n_ == 0) return;
    float inv = float(1.0 / double(n_));
    sx_ = float(b.q - a.q) * inv;
    sy_ = float((a.q + a.r) - (b.q + b.r)) * inv;
    sz_ = float(b.r - a.r) * inv;
}

HexStep HexLineIterator::next() {
    if (i_ > n_) return {};
    float i = float(i_++);
    // Computed from the start each time, so rounding errors do not add up.
    return {true, hexFromCube(x_ + i * sx_, y_ + i * sy_, z_ + i * sz_)};
}

HexPathIterator::HexPathIterator(Hex a, Hex b) : current_(a) {
    int32_t dq = b.q - a.q, ds = (a.q + a.r) - (b.q + b.r), dr = b.r - a.r;
    auto [length, cls] = hexDirectionClass(dq, ds, dr);
    length_ = length;
    if (cls < 6) {
        first_ = second_ = cls;
        firstLength_ = length;
        return;
    }
    int k = cls - 6, j = (k + 1) % 6;
    const int32_t c[3] = {dr, ds, dq};
    // Each leg's length is the part that the other direction leaves unchanged: for (2, 1), one
    // step in direction 0 and two in direction 1.
    int32_t nA = std::abs(c[k % 3]), nB = std::abs(c[(j + 1) % 3]);
    Hex cornerA = a.neighbor(k, nA), cornerB = a.neighbor(j, nB);
    Hex origin;
    int32_t mA = std::min(hexApproachDistance(a, cornerA, origin), hexApproachDistance(cornerA, b, origin));
    int32_t mB = std::min(hexApproachDistance(a, cornerB, origin), hexApproachDistance(cornerB, b, origin));
    // The order whose closest approach is farther from the origin wins; a tie keeps k first.
    if (mA < mB) {
        first_ = j, second_ = k, firstLength_ = nB;
    } else {
        first_ = k, second_ = j, firstLength_ = nA;
    }
}

HexStep HexPathIterator::next() {
    if (call_ > length_) return {};
    if (call_ > 0) current_ = current_.neighbor(call_ <= firstLength_ ? first_ : second_, 1);
    ++call_;
    return {true, current_};
}

HexRayIterator::HexRayIterator(Hex centre, bool avoidOrigin) : avoidOrigin_(avoidOrigin) {
    for (auto& c : cursors_) c = centre;
}

HexStep HexRayIterator::next() {
    for (;;) {
        int k = int(counter_ % 6);
        ++counter_;
        cursors_[k] = cursors_[k].neighbor(k, 1);
        if (avoidOrigin_ && blocked_ < 0 && cursors_[k].isZero()) blocked_ = k;
        // The dropped ray still takes its turn, which keeps the others in step.
        if (k == blocked_) continue;
        return {true, cursors_[k]};
    }
}

}  // namespace whirlex::WLX
