#include "kestros/ui/ContactMonogram.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/ui/Screen.h"

namespace kestros::ui {

namespace {
struct Book {
    std::mutex m;
    std::vector<AddressBookPerson> people;
    std::optional<Error> openError;
};
Book& book() {
    static Book b;
    static const bool registered = (registerSingletonReset([] { AddressBook::reset(); }), true);
    (void)registered;
    return b;
}

// A disc of the colour; the person's carries a lighter band where the initials sit.
ImagePtr disc(double diameter, uint32_t color, bool band) {
    const double scale = Screen::main().scale();
    const int side = std::max(1, int(std::lround(diameter * scale)));
    Surface s = Surface::make(side, side, 0);
    const double r = side / 2.0;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const double dx = x + 0.5 - r, dy = y + 0.5 - r;
            if (dx * dx + dy * dy > r * r) continue;
            const bool inBand = band && std::abs(dy) < side / 8.0 && std::abs(dx) < side / 4.0;
            s.pixels[size_t(y) * size_t(side) + size_t(x)] = inBand ? 0xFFFFFFFF : color;
        }
    return Image::fromSurface(std::move(s), scale);
}
}  // namespace

Result<std::shared_ptr<AddressBook>> AddressBook::create() {
    auto& b = book();
    std::lock_guard lock(b.m);
    if (b.openError) return *b.openError;
    auto ab = std::shared_ptr<AddressBook>(new AddressBook());
    ab->people_ = b.people;
    return ab;
}

std::optional<AddressBookPerson> AddressBook::personWithRecordID(int32_t recordID) const {
    for (const auto& p : people_)
        if (p.recordID == recordID) return p;
    return std::nullopt;
}

void AddressBook::setPeople(std::vector<AddressBookPerson> people) {
    auto& b = book();
    std::lock_guard lock(b.m);
    b.people = std::move(people);
}

void AddressBook::setOpenError(std::optional<Error> error) {
    auto& b = book();
    std::lock_guard lock(b.m);
    b.openError = std::move(error);
}

void AddressBook::reset() {
    auto& b = book();
    std::lock_guard lock(b.m);
    b.people.clear();
    b.openError.reset();
}

ImagePtr ContactMonogrammer::monogramForPerson(const AddressBookPerson&) const {
    return disc(diameter_, kPersonColor, true);
}

ImagePtr ContactMonogrammer::silhouetteMonogram() const { return disc(diameter_, kSilhouetteColor, false); }

}  // namespace kestros::ui
