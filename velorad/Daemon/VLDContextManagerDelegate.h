#pragma once

// What the context manager tells its owner (the command centre).

#include <memory>

#include "kestros/vco/VCOClasses.h"

class VLDContextManager;

class VLDContextManagerDelegate {
public:
    virtual ~VLDContextManagerDelegate() = default;
    // A partial background context after a change, on the background-context queue.
    virtual void contextManagerDidReceiveNewBackgroundContext(
        VLDContextManager& manager, const std::shared_ptr<kestros::vco::VCOSetBackgroundContext>& context) = 0;
};
