/*
 * Start-up entry points that bring this area's shared objects to life by calling their accessors
 * and discarding the returned pointers, and one function that gives the protection class as text.
 */
#include "meshold/Policy/meshold_policy.h"

#include "meshold/InterfaceManager/NETInterfaceManager.h"
#include "meshold/Policy/NETAgentManager.h"
#include "meshold/Policy/NETBriselGate.h"
#include "meshold/Policy/NETDataProtectionManager.h"
#include "meshold/Policy/NETPolicyManager.h"

void meshold_policy_create_policy_and_agent_managers() {
    // Agents registered or moved between interfaces change what the interface list shows.
    NETAgentManager::setNotifyNetAgentsChanged([] {
        if (auto manager = NETInterfaceManager::sharedInterfaceManager()) manager->notifyNetAgentsChanged();
    });
    NETPolicyManager::sharedPolicyManager();
    // The notice above is set before this manager is asked for, so that it is in place when agent
    // events arrive.
    NETAgentManager::sharedAgentManager();
}

void meshold_policy_create_data_protection_manager() { NETDataProtectionManager::sharedNETDataProtectionManager(); }

void meshold_policy_setup_brisel() { NETBriselGate::setupBrisel(); }

std::string meshold_policy_data_protection_section() {
    return NETDataProtectionManager::sharedNETDataProtectionManager()->privateDescription() + "\n";
}
