# The app's entry: the application object, its delegate and launch handler, and the program.
target_sources(PeltoMaps_lib PRIVATE
  App/MapsApp.cpp App/AppDelegate.cpp App/PeltoLaunchHandler.cpp App/PeltoMapsProgram.cpp App/PeltoAppChromeAdapter.cpp)
target_link_libraries(PeltoMaps_lib PUBLIC kestros::scene kestros::maps)

kestros_test(peltomaps_app_tests
  SOURCES App/tests/MapsAppTests.cpp App/tests/AppDelegateTests.cpp Theme/tests/PeltoThemeTests.cpp
  DEPS PeltoMaps_lib kestros::scene kestros::plist kestros::root)
if(TARGET peltomaps_app_tests)
  target_compile_definitions(peltomaps_app_tests PRIVATE PELTOMAPS_RESOURCES_DIR="${PELTOMAPS_RESOURCES_DIR}")
endif()

# The program: the shell launches it from the app's bundle; its job starts it by hand.
add_executable(PeltoMaps App/main.cpp)
target_link_libraries(PeltoMaps PRIVATE PeltoMaps_lib)
set_target_properties(PeltoMaps PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# The paired phone's maps service, for the app under the launcher and its process test.
add_executable(kestros-phonemaps tools/PhoneMaps.cpp tools/PhoneMapsPhone.cpp tools/PhoneMapsRoute.cpp
  tools/PhoneMapsRecord.cpp tools/PhoneMapsControl.cpp)
target_include_directories(kestros-phonemaps PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(kestros-phonemaps PRIVATE kestros::qpc kestros::plist kestros::log kestros::root kestros::dispatch
  kestros::runloop kestros::maps kestros::notify kestros::time)
set_target_properties(kestros-phonemaps PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# The app and the phone's maps service as real processes under the launcher.
kestros_test(peltomaps_app_process_tests
  SOURCES App/tests/PeltoMapsProcessTests.cpp
  DEPS kestros::launch kestros::plist kestros::qpc kestros::root kestros::ui kestros::scene kestros::notify
    kestros::location kestros::maps)
if(TARGET peltomaps_app_process_tests)
  target_compile_definitions(peltomaps_app_process_tests PRIVATE PELTOMAPS_BINARY="$<TARGET_FILE:PeltoMaps>"
    PHONEMAPS_BINARY="$<TARGET_FILE:kestros-phonemaps>" PELTOMAPS_RESOURCES_DIR="${PELTOMAPS_RESOURCES_DIR}"
    KESTROSCTL_PATH="$<TARGET_FILE:kestrosctl>")
  target_include_directories(peltomaps_app_process_tests PRIVATE ${CMAKE_SOURCE_DIR})
  add_dependencies(peltomaps_app_process_tests PeltoMaps kestros-phonemaps kestrosctl)
endif()

# Outside input: the options the app is opened with.
kestros_fuzz(peltomaps_launch_options_fuzz SOURCES App/fuzz/LaunchOptionsFuzz.cpp DEPS PeltoMaps_lib kestros::plist
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/App/fuzz/corpus/peltomaps_launch_options_fuzz)

# The wearer's walk through the app, its saved and handed-over state, its cached categories and its
# diagnostic dump, as other programs see them under the launcher.
kestros_test(peltomaps_walk_process_tests
  SOURCES App/tests/PeltoMapsWalkProcessTests.cpp
  DEPS PeltoMaps_lib kestros::launch kestros::plist kestros::qpc kestros::root kestros::ui kestros::activity
    kestros::location kestros::maps)
if(TARGET peltomaps_walk_process_tests)
  target_compile_definitions(peltomaps_walk_process_tests PRIVATE PELTOMAPS_BINARY="$<TARGET_FILE:PeltoMaps>"
    PHONEMAPS_BINARY="$<TARGET_FILE:kestros-phonemaps>" PELTOMAPS_RESOURCES_DIR="${PELTOMAPS_RESOURCES_DIR}"
    MAPS_SERVICE_FIXTURE="${CMAKE_SOURCE_DIR}/kestros/maps/fixtures/service.json")
  target_include_directories(peltomaps_walk_process_tests PRIVATE ${CMAKE_SOURCE_DIR})
  add_dependencies(peltomaps_walk_process_tests PeltoMaps kestros-phonemaps)
endif()
include(${CMAKE_CURRENT_SOURCE_DIR}/App/tests/guidance_process_tests.cmake)
include(${CMAKE_CURRENT_SOURCE_DIR}/tools/phonemaps.cmake)
