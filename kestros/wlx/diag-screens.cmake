# The crown test's wearing position: the wearer's orientation setting, followed in the app.
target_sources(kestros_wlx PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/WLXSDeviceOrientationSetting.cpp)
