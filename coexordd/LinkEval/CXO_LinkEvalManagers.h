#pragma once

// What the coexistence service tells the link-evaluation managers (hand-over, companion link,
// bandwidth): each keeps the controllers of the client kinds it serves, taking every change on
// its serial queue. All three work on the hand-over queue.

#include <cstdint>
#include <memory>

#include "coexordd/LinkEval/CXO_LinkEvalManagerInterface.h"

CXO_HandoverManagerInterface& CXO_HandoverManagerSingleton();
CXO_LinkEvalManagerInterface& CXO_LKSLinkEvalManagerSingleton();
CXO_LinkEvalManagerInterface& CXO_BWEvalManagerSingleton();
// The same managers, held: for the Wi-Fi manager client, which keeps them across its callbacks.
std::shared_ptr<CXO_HandoverManagerInterface> CXO_HandoverManagerShared();
std::shared_ptr<CXO_LinkEvalManagerInterface> CXO_LKSLinkEvalManagerShared();
std::shared_ptr<CXO_LinkEvalManagerInterface> CXO_BWEvalManagerShared();

namespace coexordd {
class CXN_WiFiService;
}

// The Wi-Fi manager client of a Wi-Fi controller (kind 1) that a manager keeps: the evaluators'
// way to the link statistics, the link-quality registration and the association queries. None
// for another controller, or before the platform's Wi-Fi manager is attached.
std::shared_ptr<coexordd::CXN_WiFiService> CXO_WiFiServiceOfController(const std::shared_ptr<CXN_Controller>& controller);

// Start-up, after the policy manager: where inter-RAT evaluation is supported, the hand-over
// manager, then the debug settings that it takes (the alert switch). Elsewhere neither.
void CXO_StartLinkEvaluation();

// Replaces the managers (an empty pointer keeps the current one); for the evaluators' start-up
// and for tests.
void CXO_InstallLinkEvalManagers(std::shared_ptr<CXO_HandoverManagerInterface> handover,
                                 std::shared_ptr<CXO_LinkEvalManagerInterface> lks,
                                 std::shared_ptr<CXO_LinkEvalManagerInterface> bandwidth);
