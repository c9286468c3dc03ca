# The HID device interface (the crown's optical sensor) and the accessory-element device manager
# (the heart-rate sensor), each over scripted simulated devices.
target_sources(kestros_device PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/HIDDeviceManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/AccessoryElements.cpp)

# Outside input: the sensor fixtures both managers read at run time.
kestros_fuzz(kestros_device_sensor_fixtures_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/SensorFixturesFuzz.cpp
  DEPS kestros::device kestros::root kestros::plist
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/kestros_device_sensor_fixtures_fuzz)
