#include "Marionel/MarionelCommon/MRNDaemonManager.h"


#include "Marionel/MarionelCommon/MRNLogs.h"
#include "Marionel/MarionelCommon/MRNSharedInstance.h"
#include "kestros/qpc/Api.h"

namespace marionel {

MRNDaemonManager& MRNDaemonManager::sharedInstance() {
    return MRNSharedInstance<MRNDaemonManager>::get([] { return new MRNDaemonManager; });
}

MRNDaemonManager::MRNDaemonManager()
    : transactionQueue_(kestros::dispatch::Queue::createSerial("com.quillon.vantlekit.mrndaemonmanager.transactionQueue")) {}

void MRNDaemonManager::beginTransaction() {
    transactionQueue_->async([this] {
        if (refCount_ > 0) {
            ++refCount_;
            return;
        }
        active_ = true;
        MRNLog(kMRNLogDebug, "calling qpc_transaction_begin()");
        kestros::qpc::qpc_transaction_begin();
        refCount_ = 1;
    });
}

void MRNDaemonManager::endTransaction() {
    transactionQueue_->async([this] {
        if (refCount_ < 1) return;
        if (--refCount_ == 0 && active_) {
            MRNLog(kMRNLogDebug, "calling qpc_transaction_end()");
            kestros::qpc::qpc_transaction_end();
            active_ = false;
        }
    });
}

int32_t MRNDaemonManager::refCount() const {
    return transactionQueue_->syncValue([this] { return refCount_; });
}

bool MRNDaemonManager::active() const {
    return transactionQueue_->syncValue([this] { return active_; });
}

}  // namespace marionel
