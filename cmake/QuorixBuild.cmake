# quorix_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <label>] [TIMEOUT <seconds>]
#                 [LOCKS <resource>...])
# Builds one GoogleTest executable and registers its tests with CTest.
# Labels name the real components a test needs ("pulse", "keyring", "x11"); scripts/test starts them.
# Tests labelled "pulse" hold the "pulse" resource lock, so they never run at the same time.
function(quorix_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;LOCKS" ${ARGN})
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
  # Tests on the shared sound server change its defaults and load and remove devices on it: they
  # run one at a time.
  # LOCKS names shared state a test changes (one keyring item, say): tests holding the same lock
  # never run at the same time.
  set(lock_names ${T_LOCKS})
  if("pulse" IN_LIST T_LABELS)
    list(APPEND lock_names pulse)
  endif()
  set(locks "")
  if(lock_names)
    list(LENGTH lock_names lock_count)
    if(lock_count GREATER 1)
      message(FATAL_ERROR "${name}: give one lock")
    endif()
    set(locks RESOURCE_LOCK ${lock_names})
  endif()
  list(LENGTH T_LABELS label_count)
  if(label_count GREATER 1)
    # Discovered tests cannot carry a list-valued property through gtest_discover_tests.
    message(FATAL_ERROR "${name}: give one label (the component it depends on most)")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}" ${locks})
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

# quorix_add_child_folders(): every sub-folder (and every folder under platform/ and engine/) of the
# current folder that has a CMakeLists.txt joins the build, so parallel work never edits a shared list.
function(quorix_add_child_folders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/* ${CMAKE_CURRENT_SOURCE_DIR}/platform/* ${CMAKE_CURRENT_SOURCE_DIR}/engine/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# quorix_target_headers(<target>): the target's headers are included as "<folder>/<name>.h", where
# <folder> is the target's folder below src/ (e.g. "core", "platform/audio"). The include root is a
# folder of the build tree that holds only that folder, so a header resolves only for targets that
# link the library that owns it: an include that crosses a layer without linking fails to build.
function(quorix_target_headers target)
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  set(include_root ${CMAKE_BINARY_DIR}/include_roots/${target})
  get_filename_component(parent ${include_root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${include_root}/${folder} SYMBOLIC)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${include_root})
  else()
    target_include_directories(${target} PUBLIC ${include_root})
  endif()
endfunction()
