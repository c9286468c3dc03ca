# The home list, the search result list, the search screen and the bookmarks list.
target_sources(PeltoMaps_lib PRIVATE
  Lists/PeltoHomeViewController.cpp
  Lists/PeltoHomeWorkHeaderView.cpp
  Lists/PeltoSearchResultsViewController.cpp
  Lists/PeltoSearchResultTableViewCell.cpp
  Lists/PeltoTruncatingSearchCell.cpp
  Lists/PeltoSearchViewController.cpp
  Lists/PeltoBookmarksListViewController.cpp)

kestros_test(peltomaps_lists_tests
  SOURCES Lists/tests/PeltoHomeViewControllerTests.cpp Lists/tests/PeltoSearchResultsViewControllerTests.cpp
    Lists/tests/PeltoListsInChromeTests.cpp Lists/tests/PeltoSearchViewControllerTests.cpp Lists/tests/PeltoHomeWorkButtonsTests.cpp
    Root/tests/PeltoAppChromeTestSupport.cpp
  DEPS PeltoMaps_lib kestros::prefs kestros::root kestros::maps kestros::ui kestros::contacts kestros::qpc)
if(TARGET peltomaps_lists_tests)
  target_compile_definitions(peltomaps_lists_tests PRIVATE PELTOMAPS_RESOURCES_DIR="${PELTOMAPS_RESOURCES_DIR}")
endif()
