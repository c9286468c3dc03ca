#include "SpokelTouch/Elements/SPTElementSnapshot.h"

#include <fmt/format.h>

namespace spokeltouch {

SPTElementSnapshot::SPTElementSnapshot(std::optional<std::string> label, std::optional<std::string> value,
                                       uint64_t traits, SPTRange rowRange, SPTRect frame)
    : label_(std::move(label)), value_(std::move(value)), traits_(traits), rowRange_(rowRange), frame_(frame) {}

SPTElementSnapshotPtr SPTElementSnapshot::create(std::optional<std::string> label, std::optional<std::string> value,
                                                 uint64_t traits, SPTRange rowRange, SPTRect frame) {
    return std::make_shared<SPTElementSnapshot>(std::move(label), std::move(value), traits, rowRange, frame);
}

std::string SPTElementSnapshot::description() const {
    return fmt::format("SPTElementSnapshot<{}>. Label:{} Value:{} traits:{} frame:{}", static_cast<const void*>(this),
                       label_.value_or("(null)"), value_.value_or("(null)"), traits_, SPTStringFromRect(frame_));
}

}  // namespace spokeltouch
