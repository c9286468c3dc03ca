#pragma once

// A health quantity: a number with its unit. Conversions go through the unit's kind; asking a
// quantity for a unit of another kind (a distance in kilocalories) gives none, never an abort.
// Quantities are immutable and archivable (class name kQuantityClassName).

#include <memory>
#include <optional>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/health/HealthUnits.h"
#include "kestros/plist/KeyedArchive.h"

namespace kestros::health {

inline constexpr char kQuantityClassName[] = "HealthQuantity";

class Quantity;
using QuantityPtr = std::shared_ptr<const Quantity>;

class Quantity final : public plist::Archivable {
public:
    Quantity(Unit unit, double value) : unit_(unit), value_(value) {}
    static QuantityPtr quantityWithUnit(Unit unit, double value) { return std::make_shared<const Quantity>(unit, value); }

    const Unit& unit() const { return unit_; }
    // The value in its own unit.
    double value() const { return value_; }

    bool isCompatibleWithUnit(const Unit& unit) const { return isCompatible(unit_, unit); }
    // The value in `unit`; none when the unit measures another kind of quantity.
    std::optional<double> doubleValueForUnit(const Unit& unit) const;

    // "5000 m", as logs show a quantity.
    std::string description() const;
    // Same kind and the same amount (5280 ft equals 1 mi within rounding of the last place).
    bool isEqualToQuantity(const Quantity& other) const;

    std::string className() const override { return kQuantityClassName; }
    void encodeWithCoder(plist::Archiver& coder) const override;
    // Refuses an unknown unit symbol or a missing value.
    static Result<std::shared_ptr<Quantity>> decode(plist::Unarchiver& coder);

private:
    Unit unit_;
    double value_;
};

// The value of an optional quantity in a unit; none for no quantity or another kind.
std::optional<double> doubleValueForUnit(const QuantityPtr& quantity, const Unit& unit);

}  // namespace kestros::health
