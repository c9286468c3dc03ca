#pragma once

// What the coexistence service tells the link-evaluation managers (hand-over, companion link,
// bandwidth): each keeps the controllers of the client kinds it serves, taking every change on
// its own serial queue. Until the evaluators themselves are built, each manager is a least form
// that only keeps those controllers; the evaluators' start-up installs the real ones.

#include <cstdint>
#include <memory>

class CXN_Controller;

class CXO_LinkEvalManagerInterface {
public:
    virtual ~CXO_LinkEvalManagerInterface() = default;
    // Queues the change onto the manager's own queue and returns at once; none removes the kind.
    virtual void updateControllerSession(std::shared_ptr<CXN_Controller> controller, int64_t kind) = 0;
};

class CXO_HandoverManagerInterface : public CXO_LinkEvalManagerInterface {
public:
    // The process-wide switch of the hand-over alert user interface.
    virtual void setHOAlertUI(bool on) = 0;
};

CXO_HandoverManagerInterface& CXO_HandoverManagerSingleton();
CXO_LinkEvalManagerInterface& CXO_LKSLinkEvalManagerSingleton();
CXO_LinkEvalManagerInterface& CXO_BWEvalManagerSingleton();

// Replaces the managers (an empty pointer keeps the current one); for the evaluators' start-up
// and for tests.
void CXO_InstallLinkEvalManagers(std::shared_ptr<CXO_HandoverManagerInterface> handover,
                                 std::shared_ptr<CXO_LinkEvalManagerInterface> lks,
                                 std::shared_ptr<CXO_LinkEvalManagerInterface> bandwidth);
