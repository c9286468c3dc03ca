#include "trailmand/Server/TRKPivantaItem.h"

#include <fmt/format.h>

#include <mutex>

#include "trailmand/Server/TRKPivantaManager.h"

namespace trailmand {

namespace {

std::mutex gFactoryLock;
TRKPivantaItem::WasContinuedInfoFactory& factory() {
    static TRKPivantaItem::WasContinuedInfoFactory f;
    return f;
}

std::shared_ptr<LSDedoZeduzedeWasContinuedInfo> newWasContinuedInfo() {
    TRKPivantaItem::WasContinuedInfoFactory f;
    {
        std::lock_guard l(gFactoryLock);
        f = factory();
    }
    return f ? f() : nullptr;
}

std::string orNull(const std::optional<std::string>& s) { return s ? *s : std::string("(null)"); }

}  // namespace

TRKPivantaItem::TRKPivantaItem(std::optional<kestros::UUID> uuid, uint32_t type, std::optional<kestros::plist::Value> options)
    : uuid_(uuid.value_or(kestros::UUID::random())),
      actionItemType_(type),
      when_(TRKPivantaManager::now()),
      options_(std::move(options)),
      wasContinuedInfo_(newWasContinuedInfo()) {}

TRKPivantaItem::~TRKPivantaItem() = default;

void TRKPivantaItem::setWasContinuedInfoFactory(WasContinuedInfoFactory f) {
    std::lock_guard l(gFactoryLock);
    factory() = std::move(f);
}

void TRKPivantaItem::requestPayloadWithCompletionHandler(TRKItemCompletionHandler handler) {
    if (handler) handler(std::nullopt);
}

void TRKPivantaItem::clearPayload() {}

bool TRKPivantaItem::isSupressed() const {
    auto until = supressedUntil();
    return until && !(when() > *until);
}

std::string TRKPivantaItem::description() const {
    return fmt::format("TRKPivantaItem:{} {}{}", uuid_.string(), orNull(title()), isSupressed() ? "(supressed)" : "");
}

std::string TRKPivantaItem::logString() const {
    auto dynamic = dynamicIdentifier();
    return fmt::format("{}/{}{} {}", uuid_.string(), orNull(activityType()), dynamic ? ":" + *dynamic : std::string(), "");
}

std::string TRKPivantaItem::statusString() const {
    auto remove = removeAfter();
    auto supressed = supressedUntil();
    return fmt::format("PivantaItem:{} {} {} {} {}{} payload=${} when={} timeout={}",
                       TRKSuggestedActionTypeName(actionItemType_), uuid_.string(), orNull(title()),
                       orNull(bundleIdentifier()), remove ? "remove:" + TRKStringFromDate(remove) + " " : std::string(),
                       supressed ? "supressed until:" + TRKStringFromDate(supressed) + " " : std::string(),
                       TRKHexSummaryOfData(encodedUserInfo(), 64), TRKStringFromDate(when()), TRKStringFromDate(remove));
}

}  // namespace trailmand
