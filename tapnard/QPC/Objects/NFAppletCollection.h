#pragma once

#include <memory>
#include <string>

namespace tapnard {

class NFApplet;

// Where an applet's group links are resolved: the applets of one secure element.
class NFAppletCollection {
public:
    virtual ~NFAppletCollection() = default;
    // The applet with that identifier, or none.
    virtual std::shared_ptr<NFApplet> appletWithIdentifier(const std::string& identifier) const = 0;
};

}  // namespace tapnard
