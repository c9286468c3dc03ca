#pragma once
// The agent's state dump as the log service asks for it: through the agent handle that IMS system
// determination holds, looked up at each dump (the handle may come later than this client).
#include <memory>

class AgentClient;

std::shared_ptr<AgentClient> makeSystemDeterminationDumpClient();
