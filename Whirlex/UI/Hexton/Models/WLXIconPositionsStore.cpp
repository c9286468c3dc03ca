#include "Whirlex/UI/Hexton/Models/WLXIconPositionsStore.h"

#include <filesystem>

#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"

namespace whirlex {

using namespace kestros;

namespace {
plist::Value readPositions(const char* path) {
    auto v = plist::readFile(root::path(path));
    return v && v->isDictionary() ? *v : plist::Value::dictionary({});
}
}  // namespace

plist::Value WLXIconPositionsStore::currentPositions() const { return readPositions(kWLXIconPositionsPath); }

void WLXIconPositionsStore::resetIconLayout() {
    auto positions = readPositions(kWLXDefaultIconPositionsPath);
    auto path = root::path(kWLXIconPositionsPath);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (auto s = plist::writeFile(path, positions, plist::Format::Binary); !s)
        KESTROS_LOG(log::kNotice, "WLXIconPositionsStore: the default icon layout was not saved: {}",
                    s.error().localizedDescription());
    if (auto d = delegate_.lock()) d->storeUpdatedIconGraph(*this, positions);
}

}  // namespace whirlex
