#pragma once

// The cell coordinate of the icon field: axial (q, r) on a grid of pointed-top hexagons, the
// clock at the origin. Value code only: nothing here allocates or keeps state, so any thread may
// use it; the iterators are small records that live on the caller's stack.

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

namespace whirlex::WLX {

// 0 down-right, 1 right, 2 up-right, 3 up-left, 4 left, 5 down-left (y grows downwards); d + 3
// (mod 6) is the opposite of d.
using HexDirection = int;

inline constexpr float kSqrt3 = 1.7320508f;

struct Hex {
    int32_t q = 0;
    int32_t r = 0;

    constexpr Hex() = default;
    constexpr Hex(int32_t q_, int32_t r_) : q(q_), r(r_) {}

    constexpr bool isZero() const { return q == 0 && r == 0; }
    constexpr bool isEqual(const Hex& o) const { return q == o.q && r == o.r; }
    constexpr bool operator==(const Hex& o) const { return isEqual(o); }

    // `steps` moves along `direction`; a direction outside 0..5 leaves the hex where it is.
    constexpr Hex neighbor(HexDirection direction, int32_t steps = 1) const {
        switch (direction) {
        case 0: return {q, r + steps};
        case 1: return {q + steps, r};
        case 2: return {q + steps, r - steps};
        case 3: return {q, r - steps};
        case 4: return {q - steps, r};
        case 5: return {q - steps, r + steps};
        default: return *this;
        }
    }
    constexpr int32_t distance(const Hex& o) const {
        int32_t dq = abs32(q - o.q), dr = abs32(r - o.r), ds = abs32((q - o.q) + (r - o.r));
        int32_t m = dq > dr ? dq : dr;
        return m > ds ? m : ds;
    }
    constexpr int32_t length() const { return distance(Hex()); }
    // A cell far out on the ray from the origin through this one, for lines that lead outward.
    constexpr Hex farPoint() const {
        if (isZero()) return {};
        int32_t aq = abs32(q), ar = abs32(r);
        int32_t m = q == 0 ? ar : r == 0 ? aq : (aq < ar ? aq : ar);
        int32_t f = m <= 85 ? 256 / m : 2;
        return {q * f, r * f};
    }
    // "hex {q,r}", the form log lines embed.
    std::string description() const;

    // Centre in the plane of unit-side hexes.
    float planeX() const { return kSqrt3 * (float(q) + float(r) / 2.0f); }
    float planeY() const { return 1.5f * float(r); }

    // Hash maps key a hex by (q << 16) | r, r as its two's-complement bits.
    constexpr uint32_t hashValue() const { return (uint32_t(q) << 16) | uint32_t(r); }

private:
    static constexpr int32_t abs32(int32_t v) { return v < 0 ? -v : v; }
};

struct HexHash {
    size_t operator()(const Hex& h) const { return h.hashValue(); }
};

// One yield of an iterator; once `valid` is false the iterator is done and `hex` is (0, 0).
struct HexStep {
    bool valid = false;
    Hex hex;
};

// Nearest cell to the fractional cube point (x, y, z) in (q, s, r) order.
Hex hexFromCube(float x, float y, float z);

struct HexDirectionClass {
    int32_t length = 0;
    // 0..5: on that direction's axis; 6 + k: between directions k and k + 1 (mod 6).
    int32_t directionClass = 1;
};
// Of the cube difference (dq, ds, dr).
HexDirectionClass hexDirectionClass(int32_t dq, int32_t ds, int32_t dr);

// Where p's approach onto the way a -> b rounds to; the two-leg path uses it to keep its legs away
// from a point. Computed as the field has always done (dividing by |p - a|^2), which is not a
// projection onto the segment: paths and placements depend on this exact rule.
Hex hexApproachPoint(const Hex& a, const Hex& b, const Hex& p);
int32_t hexApproachDistance(const Hex& a, const Hex& b, const Hex& p);

// The rings around `centre`, ring 1 outward, at most `limit` cells, never the centre. The cells
// within distance R are the first 3R(R+1); an unbounded search passes INT32_MAX.
class HexSpiralIterator {
public:
    HexSpiralIterator(Hex centre, int32_t limit) : current_(centre), limit_(limit) {}
    HexStep next();

private:
    Hex current_;
    int32_t limit_;
    int32_t count_ = 0;
    int32_t ring_ = 1;
    int32_t ringStart_ = 0;
    HexDirection direction_ = 0;
};

// The six neighbours in direction order 0..5.
class HexNeighborIterator {
public:
    explicit HexNeighborIterator(Hex centre) : centre_(centre) {}
    HexStep next() {
        if (i_ >= 6) return {};
        return {true, centre_.neighbor(i_++, 1)};
    }

private:
    Hex centre_;
    int i_ = 0;
};

// The distance(a, b) + 1 cells of the straight line from a to b.
class HexLineIterator {
public:
    HexLineIterator(Hex a, Hex b);
    HexStep next();

private:
    float x_, y_, z_;
    float sx_ = 0, sy_ = 0, sz_ = 0;
    int32_t n_;
    int32_t i_ = 0;
};

// A path from a to b of at most two straight legs, the legs kept away from the origin; length + 1
// cells, a first.
class HexPathIterator {
public:
    HexPathIterator(Hex a, Hex b);
    HexStep next();

private:
    Hex current_;
    HexDirection first_ = 0, second_ = 0;
    int32_t firstLength_ = 0;
    int32_t length_ = 0;
    int32_t call_ = 0;
};

// Six rays out of the centre, one step of each in turn (distance 1 in directions 0..5, then 2,
// ...). Never exhausted. With `avoidOrigin` the first ray that reaches (0, 0) is dropped whole.
class HexRayIterator {
public:
    HexRayIterator(Hex centre, bool avoidOrigin);
    HexStep next();

private:
    Hex cursors_[6];
    bool avoidOrigin_;
    uint64_t counter_ = 0;
    int blocked_ = -1;
};

}  // namespace whirlex::WLX

template <>
struct std::hash<whirlex::WLX::Hex> {
    size_t operator()(const whirlex::WLX::Hex& h) const { return h.hashValue(); }
};
