# -DQUORIX_SANITIZE=address builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# -DQUORIX_SANITIZE=thread with ThreadSanitizer (use a build tree of its own for each).
set(QUORIX_SANITIZE "" CACHE STRING "Sanitizer build: empty, \"address\" (ASan with UBSan) or \"thread\" (TSan)")
set_property(CACHE QUORIX_SANITIZE PROPERTY STRINGS "" address thread)
if(QUORIX_SANITIZE STREQUAL "address")
  # vptr checks need every polymorphic library instrumented (Qt is not), so they stay off.
  set(_quorix_sanitize_flags -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined)
elseif(QUORIX_SANITIZE STREQUAL "thread")
  set(_quorix_sanitize_flags -fsanitize=thread)
elseif(NOT QUORIX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QUORIX_SANITIZE must be empty, \"address\" or \"thread\", not \"${QUORIX_SANITIZE}\"")
endif()
# -DQUORIX_FUZZ=ON (with CC=clang-16 CXX=clang++-16, a build tree of its own) builds the libFuzzer
# drivers of tests/fuzz: every library is instrumented for coverage with ASan and UBSan.
option(QUORIX_FUZZ "Build the libFuzzer drivers (clang only)" OFF)
if(QUORIX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT QUORIX_SANITIZE STREQUAL "")
    message(FATAL_ERROR "QUORIX_FUZZ needs clang and no QUORIX_SANITIZE")
  endif()
  set(_quorix_sanitize_flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=vptr
      -fno-sanitize-recover=undefined)
  # libstdc++ 12 offers std::expected only to compilers announcing C++20 concepts in full; clang 16
  # implements what it needs (conditionally trivial special members) but does not announce it.
  add_compile_options(-Wno-macro-redefined -D__cpp_concepts=202002L)
endif()
if(_quorix_sanitize_flags)
  add_compile_options(${_quorix_sanitize_flags} -fno-omit-frame-pointer)
  add_link_options(${_quorix_sanitize_flags})
endif()
