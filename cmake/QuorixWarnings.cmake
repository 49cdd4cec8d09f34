# Warning flags for the project's own targets: quorix_warnings(<target>).
function(quorix_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  if(QUORIX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
    if(QUORIX_SANITIZE)
      # The sanitizers' instrumentation feeds g++ 12's flow-based warnings paths that never run
      # (known false positives): under a sanitizer they are shown but do not stop the build.
      target_compile_options(${target} PRIVATE
        -Wno-error=maybe-uninitialized -Wno-error=uninitialized -Wno-error=array-bounds
        -Wno-error=stringop-overflow -Wno-error=stringop-overread -Wno-error=restrict
        -Wno-error=null-dereference -Wno-error=free-nonheap-object
        -Wno-error=use-after-free -Wno-error=dangling-pointer -Wno-error=tsan)
    endif()
  endif()
endfunction()
