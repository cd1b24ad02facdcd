# velto_package(NAME SOURCES ... DEPS ... TESTS ...)
# One static library velto_NAME per package, with its tests built into one
# GoogleTest executable registered with CTest.
function(velto_package name)
  cmake_parse_arguments(P "" "" "SOURCES;DEPS;TESTS;TEST_DEPS" ${ARGN})
  add_library(velto_${name} STATIC ${P_SOURCES})
  target_include_directories(velto_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(velto_${name} PUBLIC ${P_DEPS})
  if(VELTO_TESTS AND P_TESTS)
    add_executable(velto_${name}_test ${P_TESTS})
    target_link_libraries(velto_${name}_test PRIVATE velto_${name} ${P_TEST_DEPS} GTest::gmock GTest::gtest_main)
    # Tests find the repository's fixtures however they are started.
    target_compile_definitions(velto_${name}_test PRIVATE VELTO_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
    gtest_discover_tests(velto_${name}_test DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "VELTO_TEST_SRC=${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
endfunction()
