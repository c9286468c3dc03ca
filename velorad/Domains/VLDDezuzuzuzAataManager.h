#pragma once

// The one assistant-data manager of the process: the record of the device's settings that the
// server keeps per assistant (sent as a set-assistant-data command whose anchor names its
// content), and the screen-reader state that speech capture asks about. Observers hear of every
// record it builds, on its own queue.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/vco/VCOClasses.h"

class VLDDezuzuzuzAataManager;

class VLDDezuzuzuzAataManagerObserver {
public:
    virtual ~VLDDezuzuzuzAataManagerObserver() = default;
    virtual void dezuzuzuzAataManagerDidUpdateDezuzuzuzAata(
        VLDDezuzuzuzAataManager& manager, const std::shared_ptr<kestros::vco::VCOSetDezuzuzuzAata>& data) = 0;
};

class VLDDezuzuzuzAataManager {
public:
    static VLDDezuzuzuzAataManager& sharedDataManager();

    // Return at once; the work runs on the manager's queue. Observers are held weakly.
    void addObserver(std::weak_ptr<VLDDezuzuzuzAataManagerObserver> observer);
    void requestDezuzuzuzAataUpdate();
    void setSpokelIsActive(bool active);
    // The screen-reader state as last reported (any thread).
    bool spokelIsActive() const { return _spokelIsActive.load(); }

    const kestros::dispatch::QueuePtr& queue() const { return queue_; }

private:
    VLDDezuzuzuzAataManager();
    // A fresh record of what the server is to know, its anchor a digest of its content.
    std::shared_ptr<kestros::vco::VCOSetDezuzuzuzAata> _buildDezuzuzuzAata() const;
    void _notifyObservers();

    kestros::dispatch::QueuePtr queue_;
    std::vector<std::weak_ptr<VLDDezuzuzuzAataManagerObserver>> observers_;  // on queue_
    std::atomic<bool> _spokelIsActive{false};
};
