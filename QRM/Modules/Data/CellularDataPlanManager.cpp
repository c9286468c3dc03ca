/*
 * Defines the interface's destructor and an accessor that yields null.
 */
#include "QRM/Modules/Data/CellularDataPlanManager.h"

CellularDataPlanManager::~CellularDataPlanManager() = default;

std::shared_ptr<CellularDataPlanManager> getCellularDataPlanManager() { return nullptr; }
