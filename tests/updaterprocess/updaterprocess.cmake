# The process tests serve the updater with the core tests' HTTP server and signing helpers.
if(TARGET test_updaterprocess)
  target_link_libraries(test_updaterprocess PRIVATE test_updatercore_support)
endif()
