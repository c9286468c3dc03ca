/*
 * Defines the virtual destructors that models derived from these three interfaces need when
 * linking.
 */
#include "QRM/Modules/Common/BatteryMeasurementModel.h"
#include "QRM/Modules/Common/PhoneBookModel.h"
#include "QRM/Modules/Common/SettingsModel.h"

SettingsModel::~SettingsModel() = default;
BatteryMeasurementModel::~BatteryMeasurementModel() = default;
PhoneBookModel::~PhoneBookModel() = default;
