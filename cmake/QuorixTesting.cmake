# quorix_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [TIMEOUT <seconds>])
# Builds one GoogleTest executable and registers its tests with CTest.
# Labels name the real components a test needs ("pulse", "keyring", "x11"); scripts/test starts them.
function(quorix_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  quorix_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    QUORIX_SHARED_MODELS_DIR="${QUORIX_SHARED_MODELS_DIR}"
    QUORIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QUORIX_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()

# quorix_add_bench(<name> SOURCES <files...> LIBS <targets...>)
function(quorix_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  quorix_warnings(${name})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  target_compile_definitions(${name} PRIVATE
    QUORIX_SHARED_MODELS_DIR="${QUORIX_SHARED_MODELS_DIR}"
    QUORIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endfunction()

include(GoogleTest)
