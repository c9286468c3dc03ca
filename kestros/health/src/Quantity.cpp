/*
 * Converts, compares and archives a value with its unit; equality goes through the conversion, and
 * decoding rebuilds the unit from the symbol that encoding wrote.
 */
#include "kestros/health/Quantity.h"

#include <fmt/format.h>

#include <cmath>

#include "kestros/health/Workout.h"

namespace kestros::health {

std::optional<double> Quantity::doubleValueForUnit(const Unit& unit) const {
    // Incompatible units have no answer, and a zero factor would divide by zero.
    if (!isCompatible(unit_, unit) || unit.factor == 0) return std::nullopt;
    if (unit_ == unit) return value_;
    // A value of 5 with factor 1000, read in a unit of factor 1, gives 5 * 1000 / 1 = 5000.
    return value_ * unit_.factor / unit.factor;
}

std::string Quantity::description() const { return fmt::format("{:g} {}", value_, unit_.symbol); }

bool Quantity::isEqualToQuantity(const Quantity& other) const {
    auto v = other.doubleValueForUnit(unit_);
    if (!v) return false;
    // The tolerance grows with the larger value but does not fall below 1e-12: around 5000 it is
    // 5e-9.
    const double scale = std::max({1.0, std::fabs(value_), std::fabs(*v)});
    return std::fabs(value_ - *v) <= scale * 1e-12;
}

void Quantity::encodeWithCoder(plist::Archiver& coder) const {
    coder.encodeString("unit", unit_.symbol);
    coder.encodeDouble("value", value_);
}

Result<std::shared_ptr<Quantity>> Quantity::decode(plist::Unarchiver& coder) {
    auto symbol = coder.decodeString("unit");
    auto value = coder.decodeDouble("value");
    if (!symbol || !value) return healthError(kHealthErrorInvalidArgument, "quantity without unit or value");
    auto unit = unitFromString(*symbol);
    if (!unit) return healthError(kHealthErrorInvalidArgument, fmt::format("quantity of unknown unit \"{}\"", *symbol));
    return std::make_shared<Quantity>(*unit, *value);
}

std::optional<double> doubleValueForUnit(const QuantityPtr& quantity, const Unit& unit) {
    if (!quantity) return std::nullopt;
    return quantity->doubleValueForUnit(unit);
}

}  // namespace kestros::health
