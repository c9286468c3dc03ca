#pragma once

// One row of a nearby category list: a search category of the map service with its
// sub-categories, or one of the fixed rows (favourites, home, work, back). Rows are immutable once
// made and are shared between the lists that show them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/maps/GeoRecords.h"
#include "kestros/ui/Image.h"

namespace peltomaps {

class BrowseCategory;
using BrowseCategoryPtr = std::shared_ptr<const BrowseCategory>;

// The kinds of row; any other value is a row without a name.
enum BrowseCategoryType : uint32_t {
    kBrowseCategoryFavorites = 0,
    kBrowseCategoryHome = 1,
    kBrowseCategoryWork = 2,
    kBrowseCategorySearch = 3,
    kBrowseCategoryBack = 4,
};

// A local-search completion the map framework may attach to a row; nothing in the app sets one.
struct LocalSearchCompletion;

class BrowseCategory : public std::enable_shared_from_this<BrowseCategory> {
public:
    // A fixed row of the type.
    static BrowseCategoryPtr createWithType(uint32_t type);
    // A search-category row (type 3) with its sub-categories wrapped in their order.
    static BrowseCategoryPtr createWithCategory(const kestros::maps::SearchCategoryPtr& category);

    uint32_t type() const { return type_; }
    const std::vector<BrowseCategoryPtr>& subCategories() const { return subCategories_; }
    // None for the fixed rows.
    const kestros::maps::SearchCategoryPtr& category() const { return category_; }
    const std::shared_ptr<LocalSearchCompletion>& searchAutoCompletion() const { return searchAutoCompletion_; }

    // Favourites, home and work: their localised names; a search category: its display string;
    // anything else "".
    std::string name() const;
    // The search category's short display string; none for every other row.
    std::optional<std::string> alternativeName() const;
    // The fixed favourites, home and work rows lead to directions.
    bool directionMode() const;
    // What a list shows as the row's text: the short name, else the name.
    std::string displayText() const { return alternativeName().value_or(name()); }

    // The row's icon through the shared browse manager; scale 0 is the screen's.
    kestros::ui::ImagePtr image() const;
    kestros::ui::ImagePtr imageForDashlink(bool) const;
    kestros::ui::ImagePtr imageWithScale(double scale) const;
    kestros::ui::ImagePtr imageWithScale(double scale, bool isDashlink) const;

    BrowseCategory(uint32_t type, kestros::maps::SearchCategoryPtr category);

private:
    uint32_t type_;
    std::vector<BrowseCategoryPtr> subCategories_;
    kestros::maps::SearchCategoryPtr category_;
    std::shared_ptr<LocalSearchCompletion> searchAutoCompletion_;
};

// Rows for every category of a list, in order.
std::vector<BrowseCategoryPtr> browseCategoriesForSearchCategories(
    const std::vector<kestros::maps::SearchCategoryPtr>& categories);

}  // namespace peltomaps
