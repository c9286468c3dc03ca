#pragma once

// The common behaviour of the session's metric accumulators: each holds the latest value of one
// metric, is started and stopped with the session and calls one update callback whenever that
// value changes. Subclasses hook into start and stop. Main queue only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace stridelo {

class SRLSessionActivityDataAccumulator;

// The callback an accumulator calls when its value changed; it takes no arguments (the caller
// reads the value back).
using SRLSessionActivityUpdateHandler = std::function<void()>;

// The question an accumulator may ask the session about its pause and resume history.
class SRLSessionActivityDataAccumulatorDelegate {
public:
    virtual ~SRLSessionActivityDataAccumulatorDelegate() = default;
    // Whether the workout was running (not paused) at the date.
    virtual bool accumulatorIsDateDuringActivityStateActive(const SRLSessionActivityDataAccumulator& accumulator,
                                                            double date) = 0;
};

class SRLSessionActivityDataAccumulator : public std::enable_shared_from_this<SRLSessionActivityDataAccumulator> {
public:
    static constexpr const char* kClassName = "SRLSessionActivityDataAccumulator";

    SRLSessionActivityDataAccumulator() = default;
    virtual ~SRLSessionActivityDataAccumulator() = default;
    SRLSessionActivityDataAccumulator(const SRLSessionActivityDataAccumulator&) = delete;
    SRLSessionActivityDataAccumulator& operator=(const SRLSessionActivityDataAccumulator&) = delete;

    // A second start while accumulating is ignored: the first date and callback stay.
    void startAccumulatingWithStartDate(double startDate, SRLSessionActivityUpdateHandler updateHandler);
    // The same from the current date.
    void startAccumulatingWithUpdateHandler(SRLSessionActivityUpdateHandler updateHandler);
    void stopAccumulating();
    // Stop, then start again with the same callback from the current date; nothing when idle.
    void restartAccumulating();

    bool isAccumulating() const { return accumulating_; }
    bool accumulating() const { return accumulating_; }

    std::weak_ptr<SRLSessionActivityDataAccumulatorDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<SRLSessionActivityDataAccumulatorDelegate> delegate) {
        delegate_ = std::move(delegate);
    }

    const SRLSessionActivityUpdateHandler& updateHandler() const { return updateHandler_; }
    void setUpdateHandler(SRLSessionActivityUpdateHandler handler) { updateHandler_ = std::move(handler); }

protected:
    // The subclass steps; empty here.
    virtual void accumulatorDidStartWithStartDate(double startDate, const SRLSessionActivityUpdateHandler& handler);
    virtual void accumulatorDidStop();

private:
    bool accumulating_ = false;
    std::weak_ptr<SRLSessionActivityDataAccumulatorDelegate> delegate_;
    SRLSessionActivityUpdateHandler updateHandler_;
};

// Registers the keyed-archive factories of the energy, distance, time, heart-rate and pace
// accumulators. Safe to call more than once.
void SRLRegisterAccumulatorArchivableClasses();
// Their class names, for the allow-list of a decoder.
const std::vector<std::string>& SRLAccumulatorArchivableClassNames();

}  // namespace stridelo
