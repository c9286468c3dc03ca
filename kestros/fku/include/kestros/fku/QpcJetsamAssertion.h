#pragma once
// A memory-pressure assertion: while any of its activities is held the process keeps one QPC
// transaction open per activity, so that the platform neither ends it as idle nor under memory
// pressure. The process-wide default serves start-up ("main") and anything else that must not
// be cut short.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/fku/Singleton.h"

namespace kestros::fku {

class QpcJetsamAssertion : public Singleton<QpcJetsamAssertion> {
public:
    // One holder. Its transaction ends when it is released or destroyed, whichever comes first.
    class Activity {
    public:
        Activity(const Activity&) = delete;
        Activity& operator=(const Activity&) = delete;
        ~Activity();
        const std::string& getName() const { return name_; }
        bool isHeld() const;
        // Ends the transaction; later calls do nothing.
        void release();

    private:
        friend class QpcJetsamAssertion;
        Activity(std::weak_ptr<QpcJetsamAssertion> owner, std::string name);
        std::weak_ptr<QpcJetsamAssertion> owner_;
        std::string name_;
        mutable std::mutex mutex_;
        bool held_ = true;
    };
    using ActivityPtr = std::shared_ptr<Activity>;

    static std::shared_ptr<QpcJetsamAssertion> create();
    // The process-wide assertion.
    static std::shared_ptr<QpcJetsamAssertion> defaultAssertion() { return instance(); }

    // Begins a transaction held by the returned activity.
    ActivityPtr createActivity(std::string name);

    size_t activeCount() const;
    // The names of the held activities, oldest first.
    std::vector<std::string> activeNames() const;

    QpcJetsamAssertion(const QpcJetsamAssertion&) = delete;
    QpcJetsamAssertion& operator=(const QpcJetsamAssertion&) = delete;
    ~QpcJetsamAssertion();

private:
    QpcJetsamAssertion() = default;
    void released(const Activity* activity);

    std::weak_ptr<QpcJetsamAssertion> self_;
    mutable std::mutex mutex_;
    std::vector<const Activity*> active_;
};

}  // namespace kestros::fku
