#pragma once

// One row of the notification list: a listed bulletin, whether the list may show it yet, and the
// cell height the list view caches for it. Everything else is read from the bulletin when asked,
// so a row always shows the bulletin it holds now. Items compare by identity: two items of the
// same bulletin are different rows.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestros/postrel/Bulletin.h"

namespace whirlex {

class WLXNotificationCenterItem {
public:
    static std::shared_ptr<WLXNotificationCenterItem> itemWithBulletin(kestros::postrel::PSTBulletinPtr bulletin);
    explicit WLXNotificationCenterItem(kestros::postrel::PSTBulletinPtr bulletin);

    kestros::postrel::PSTBulletinPtr bulletin() const;
    void setBulletin(kestros::postrel::PSTBulletinPtr bulletin);
    // Written by the list view on the main queue.
    float cellHeight() const { return cellHeight_.load(std::memory_order_relaxed); }
    void setCellHeight(float height) { cellHeight_.store(height, std::memory_order_relaxed); }
    // False while the bulletin's alert holds it out of the list; set on the model's queue.
    bool isPresentable() const { return presentable_.load(std::memory_order_acquire); }
    void setPresentable(bool presentable) { presentable_.store(presentable, std::memory_order_release); }

    std::string title() const;
    std::string subtitle() const;
    std::string message() const;
    // The bulletin's date, else its recency date (seconds since 1970).
    std::optional<double> date() const;
    // The bulletin's identifier.
    std::string itemID() const;
    // The bulletin's section as the shell's bulletin manager names it.
    std::string appName() const;
    // Identifiers only: the bulletin's text never reaches a log.
    std::string description() const;

private:
    mutable std::mutex bulletinLock_;
    kestros::postrel::PSTBulletinPtr bulletin_;
    std::atomic<float> cellHeight_{0};
    std::atomic<bool> presentable_{false};
};

using WLXNotificationCenterItemPtr = std::shared_ptr<WLXNotificationCenterItem>;

}  // namespace whirlex
