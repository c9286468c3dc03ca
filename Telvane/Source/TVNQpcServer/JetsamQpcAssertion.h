#pragma once
// The "jetsam" assertion: while clients hold it, a daemon launched on demand keeps one platform
// transaction open per holder so that it is not ended while idle or under memory pressure.
// Without launch-on-demand it only counts holders.
#include <memory>

#include "Telvane/Source/TVNQpcServer/TVNQpcAssertion.h"

class JetsamQpcAssertion : public TVNQpcAssertion<JetsamQpcAssertion> {
public:
    static constexpr const char* kName = "jetsam";

    static std::shared_ptr<JetsamQpcAssertion> create(bool enabled);
    ~JetsamQpcAssertion() override;

    bool isEnabled() const { return enabled_; }

protected:
    void onAllReleased_sync() override;
    void onRemoval_sync(const qpc_object_t& owner, const Holder& holder) override;
    bool onAddition_sync(const qpc_object_t& owner, const std::string& holderName) override;

private:
    friend class TVNQpcAssertion<JetsamQpcAssertion>;
    explicit JetsamQpcAssertion(bool enabled);

    const bool enabled_;
};
