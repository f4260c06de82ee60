# Strict warnings, as errors, for the project's own targets.
function(ospm_strict_warnings target)
  if(MSVC)
    # C4251: CPowerMgr, exported whole, holds standard-library members; they
    # are private and the module and its clients share one toolset, so the
    # warning says nothing here.
    target_compile_options(${target} PRIVATE /W4 /WX /permissive- /wd4251)
  else()
    target_compile_options(${target} PRIVATE
      -Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wunused -Werror
      $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Woverloaded-virtual>)
  endif()
endfunction()
