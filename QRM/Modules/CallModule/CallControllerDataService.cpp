#include "QRM/Modules/CallModule/CallControllerDataService.h"
#include "QRM/Modules/Data/DataServiceController.h"
#include "QRM/Modules/Registration/QRMRadioModule.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"

namespace callcontroller {

void setBlockInCallHandover(bool blocked) {
    QRMRadioModule* radio = getRadioModule();
    auto data = std::dynamic_pointer_cast<DataServiceController>(radio ? radio->getDataService() : nullptr);
    if (data) data->setBlockInCallHandover(blocked);
}

}  // namespace callcontroller
