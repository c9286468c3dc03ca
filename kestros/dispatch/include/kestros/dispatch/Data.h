#pragma once

// Dispatch data: an immutable byte sequence made of one or more regions, so that joining buffers
// costs no copy. Readers walk the regions in order.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace kestros::dispatch {

class Data {
public:
    using Region = std::shared_ptr<const std::vector<uint8_t>>;

    Data() = default;
    explicit Data(std::vector<uint8_t> bytes) {
        if (!bytes.empty()) regions_.push_back(std::make_shared<const std::vector<uint8_t>>(std::move(bytes)));
    }
    // The two sequences one after the other; the regions are shared, not copied.
    static Data concat(const Data& a, const Data& b) {
        Data out = a;
        out.regions_.insert(out.regions_.end(), b.regions_.begin(), b.regions_.end());
        return out;
    }

    size_t size() const {
        size_t n = 0;
        for (const auto& r : regions_) n += r->size();
        return n;
    }
    size_t regionCount() const { return regions_.size(); }
    std::span<const uint8_t> region(size_t i) const { return {regions_[i]->data(), regions_[i]->size()}; }

private:
    std::vector<Region> regions_;
};

}  // namespace kestros::dispatch
