/*
 * Looks up a text in the main bundle's "Localizable" table, or returns an empty one without a
 * bundle.
 */
#include "Stridelo/App/SRLLocalizedString.h"

#include "kestros/bundle/Bundle.h"

namespace stridelo {

std::string SRLLocalizedString(std::string_view key) {
    auto bundle = kestros::bundle::Bundle::main();
    if (!bundle) return {};
    return bundle->localizedString(key, "", "Localizable");
}

}  // namespace stridelo
