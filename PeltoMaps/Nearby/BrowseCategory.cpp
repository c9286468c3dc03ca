/*
 * Wraps a map service category, or a bare row type, as an immutable list row and answers for its
 * texts and icon. Building a search row builds its sub-rows too: createWithCategory runs the
 * constructor, which calls createWithCategory for the nested records. Icons are not held here; the
 * image calls end in the shared BrowseManager, which passes the row to its image manager.
 */
#include "PeltoMaps/Nearby/BrowseCategory.h"

#include "PeltoMaps/Foundation/MapsLocalizedString.h"
#include "PeltoMaps/Nearby/BrowseManager.h"

namespace peltomaps {

BrowseCategory::BrowseCategory(uint32_t type, kestros::maps::SearchCategoryPtr category)
    : type_(type), category_(std::move(category)) {
    // From here on read category_, not the parameter, which has been moved from. A fixed row
    // passes null and ends here with no sub-rows.
    if (!category_) return;
    // Stored records bound the nesting, so the recursion is bounded too.
    subCategories_.reserve(category_->subcategories().size());
    for (const auto& sub : category_->subcategories())
        if (sub) subCategories_.push_back(createWithCategory(sub));
}

BrowseCategoryPtr BrowseCategory::createWithType(uint32_t type) {
    return std::make_shared<const BrowseCategory>(type, nullptr);
}

BrowseCategoryPtr BrowseCategory::createWithCategory(const kestros::maps::SearchCategoryPtr& category) {
    return std::make_shared<const BrowseCategory>(kBrowseCategorySearch, category);
}

std::string BrowseCategory::name() const {
    switch (type_) {
    case kBrowseCategoryFavorites: return MapsLocalizedString("Favorites[Direction UI]");
    case kBrowseCategoryHome: return MapsLocalizedString("Home[Direction UI]");
    case kBrowseCategoryWork: return MapsLocalizedString("Work[Direction UI]");
    case kBrowseCategorySearch: return category_ ? category_->displayString() : std::string();
    default: return std::string();
    }
}

std::optional<std::string> BrowseCategory::alternativeName() const {
    if (type_ != kBrowseCategorySearch || !category_) return std::nullopt;
    return category_->shortDisplayString();
}

bool BrowseCategory::directionMode() const {
    return type_ == kBrowseCategoryFavorites || type_ == kBrowseCategoryHome || type_ == kBrowseCategoryWork;
}

kestros::ui::ImagePtr BrowseCategory::image() const { return imageWithScale(0, false); }
kestros::ui::ImagePtr BrowseCategory::imageForDashlink(bool) const { return imageWithScale(0, true); }
kestros::ui::ImagePtr BrowseCategory::imageWithScale(double scale) const { return imageWithScale(scale, false); }

kestros::ui::ImagePtr BrowseCategory::imageWithScale(double scale, bool isDashlink) const {
    // shared_from_this needs a row owned by a shared_ptr, which both create functions give; on a
    // row made directly on the stack it throws std::bad_weak_ptr.
    return BrowseManager::sharedManager()->imageForCategory(shared_from_this(), scale, isDashlink);
}

std::vector<BrowseCategoryPtr> browseCategoriesForSearchCategories(
    const std::vector<kestros::maps::SearchCategoryPtr>& categories) {
    std::vector<BrowseCategoryPtr> rows;
    rows.reserve(categories.size());
    // Null entries are dropped, so the result can be shorter than the input and indexes need not
    // match.
    for (const auto& c : categories)
        if (c) rows.push_back(BrowseCategory::createWithCategory(c));
    return rows;
}

}  // namespace peltomaps
