#include "SpokelTouch/Elements/SPTElementUniqueIdentification.h"

#include <cstdio>
#include <functional>
#include <vector>

#include <fmt/format.h>
#include <kestros/accessibility/AXConstants.h>

#include "SpokelTouch/Elements/SPTElement.h"

namespace spokeltouch {

namespace {

constexpr int32_t kLabelAttribute = 2001;
constexpr int32_t kFrameAttribute = 2003;
constexpr int32_t kAttribute2031 = 2031;
constexpr int32_t kAttribute2041 = 2041;
constexpr int32_t kIdentifierAttribute = 5017;

std::vector<std::string> splitAtBar(const std::string& s) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t bar = s.find('|', start);
        if (bar == std::string::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, bar - start));
        start = bar + 1;
    }
}

std::string sizeText(float width, float height) {
    auto num = [](float v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
        return std::string(buf);
    };
    return "{" + num(width) + ", " + num(height) + "}";
}

}  // namespace

SPTElementUniqueIdentificationPtr SPTElementUniqueIdentification::identificationFromElement(const std::shared_ptr<SPTElement>& element) {
    if (!element || !element->uiElement()) return nullptr;
    namespace ax = kestros::accessibility;
    const auto& proxy = element->uiElement();
    KeyParts parts;
    if (auto app = element->application()) parts.bundleIdentifier = app->bundleIdentifier().value_or("");
    parts.label = proxy->stringForAttribute(kLabelAttribute).value_or("");
    // Selection and activity come and go; they are no part of what the element is.
    parts.traits = element->traits() & ~(ax::kAXTraitSelected | ax::kAXTraitInactive);
    parts.attribute2041 = proxy->stringForAttribute(kAttribute2041).value_or("");
    if (auto frame = proxy->rectForAttribute(kFrameAttribute)) {
        parts.width = static_cast<float>(frame->width);
        parts.height = static_cast<float>(frame->height);
    }
    parts.attribute2031 = proxy->stringForAttribute(kAttribute2031).value_or("");
    if (parts.bundleIdentifier == kSPTLeapdeckBundleIdentifier)
        parts.identifier = proxy->stringForAttribute(kIdentifierAttribute).value_or("");
    return identificationFromKey(keyFromParts(parts));
}

SPTElementUniqueIdentificationPtr SPTElementUniqueIdentification::identificationFromKey(std::string key) {
    return std::make_shared<SPTElementUniqueIdentification>(std::move(key));
}

std::string SPTElementUniqueIdentification::keyFromParts(const KeyParts& p) {
    std::string label = p.label;
    std::erase(label, '|');
    std::string key = fmt::format("{}|{}|{}|{}|{}|{}", p.bundleIdentifier, label, p.traits, p.attribute2041,
                                  sizeText(p.width, p.height), p.attribute2031);
    if (p.bundleIdentifier == kSPTLeapdeckBundleIdentifier && !p.identifier.empty()) key += "|" + p.identifier;
    return key;
}

SPTElementUniqueIdentificationPtr SPTElementUniqueIdentification::copy() const {
    return std::make_shared<SPTElementUniqueIdentification>(hashKey_);
}

bool SPTElementUniqueIdentification::isEqual(const SPTElementUniqueIdentification& other) const {
    if (hashKey_ == other.hashKey_) return true;
    if (hashKey_.find(kSPTLeapdeckBundleIdentifier) == std::string::npos) return false;
    // Shell icons move and change traits: the label, and the identifier when both have one, decide.
    auto mine = splitAtBar(hashKey_);
    auto theirs = splitAtBar(other.hashKey_);
    if (mine.size() < 2 || theirs.size() < 2 || mine[1] != theirs[1]) return false;
    if (mine.size() == 7 && theirs.size() == 7) return mine[6] == theirs[6];
    return true;
}

size_t SPTElementUniqueIdentification::hash() const { return std::hash<std::string>{}(hashKey_); }

std::string SPTElementUniqueIdentification::description() const {
    return fmt::format("<SPTElementUniqueIdentification: {}>: {}", static_cast<const void*>(this), hashKey_);
}

}  // namespace spokeltouch
