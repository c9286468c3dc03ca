#pragma once
// What a value-added service session asks of its loyalty agent: the terminal's commands in, the
// answers and the finished exchange out.
#include <memory>
#include <optional>
#include <vector>

#include "tapnard/QPC/Objects/NFValueAddedServiceCard.h"
#include "tapnard/QPC/Objects/NFValueAddedServiceTransaction.h"
#include "tapnard/SecureElementWrapper/NFCommandAPDU.h"
#include "tapnard/SecureElementWrapper/NFResponseAPDU.h"

namespace tapnard {

class NFValueAddedServiceSessionAgent {
public:
    virtual ~NFValueAddedServiceSessionAgent() = default;
    virtual void setHostCards(std::vector<std::shared_ptr<NFValueAddedServiceCard>> cards) = 0;
    virtual void supportPayment(bool enabled) = 0;
    virtual std::optional<NFResponseAPDU> handleSelect(const NFCommandAPDU& command) = 0;
    virtual std::optional<NFResponseAPDU> handleAPDU(const NFCommandAPDU& command) = 0;
    virtual void handleDeselect() = 0;
    virtual bool isComplete() const = 0;
    virtual bool hasError() const = 0;
    virtual std::shared_ptr<NFValueAddedServiceTransaction> getTransactionEvent() = 0;
};

}  // namespace tapnard
