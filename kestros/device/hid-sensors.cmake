# The device's motion and light sensors as HID services that report at a client's interval, and
# client delivery on a run loop.
target_sources(kestros_device PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/HIDSensorServices.cpp)
