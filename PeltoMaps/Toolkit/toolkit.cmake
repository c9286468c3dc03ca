# The app's extensions of the toolkit: colours, labels, layout helpers, the extended table view,
# input events, named images with their cache, image transforms and images from the web.
target_sources(PeltoMaps_lib PRIVATE
  Toolkit/VitraneColorExtras.cpp
  Toolkit/VitraneLabelExtras.cpp
  Toolkit/VitraneViewExtras.cpp
  Toolkit/ExtendedTableView.cpp
  Toolkit/VitraneEventExtras.cpp
  Toolkit/VitraneControllerExtras.cpp
  Toolkit/VitraneImageExtras.cpp
  Toolkit/PeltoCrownScrolling.cpp)
target_link_libraries(PeltoMaps_lib PUBLIC kestros::ui kestros::device kestros::net kestros::prefs ${CMAKE_DL_LIBS})

kestros_test(peltomaps_toolkit_tests
  SOURCES Toolkit/tests/ToolkitTests.cpp Toolkit/tests/ImageExtrasTests.cpp Toolkit/tests/ControllerExtrasTests.cpp
    Toolkit/tests/CrownScrollingTests.cpp Root/tests/PeltoAppChromeTestSupport.cpp
  DEPS PeltoMaps_lib kestros::prefs kestros::root)
if(TARGET peltomaps_toolkit_tests)
  # A stand-in of the device I/O framework's HID event type query, for the scroll-event test.
  add_library(peltomaps_test_deviceio MODULE Toolkit/tests/TestDeviceIO.cpp)
  kestros_test_options(peltomaps_test_deviceio)
  add_dependencies(peltomaps_toolkit_tests peltomaps_test_deviceio)
  target_compile_definitions(peltomaps_toolkit_tests PRIVATE
    PELTOMAPS_RESOURCES_DIR="${PELTOMAPS_RESOURCES_DIR}"
    PELTOMAPS_TEST_DEVICEIO="$<TARGET_FILE:peltomaps_test_deviceio>"
    PELTOMAPS_TOOLKIT_CORPUS="${CMAKE_CURRENT_SOURCE_DIR}/Toolkit/fuzz/corpus/peltomaps_loaded_image_fuzz")
endif()
# Outside input: image bytes fetched from the web.
kestros_fuzz(peltomaps_loaded_image_fuzz SOURCES Toolkit/fuzz/LoadedImageFuzz.cpp DEPS PeltoMaps_lib
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/Toolkit/fuzz/corpus/peltomaps_loaded_image_fuzz)
