# SPDX-License-Identifier: MIT
# Strict warnings for the project's own targets. They become errors only when
# OSPM_WARNINGS_AS_ERRORS is on: the presets our CI runs turn it on, so any new
# warning fails there, while a user's newer compiler, with warnings we have
# never seen, still builds the library.
option(OSPM_WARNINGS_AS_ERRORS "Treat the project's compiler warnings as errors" OFF)

# Only C and C++ sources get the flags: the resource compiler takes none of them.
function(ospm_strict_warnings target)
  if(MSVC)
    # C4251: CPowerMgr, exported whole, holds standard-library members; they
    # are private and the module and its clients share one toolset, so the
    # warning says nothing here.
    target_compile_options(${target} PRIVATE
      $<$<COMPILE_LANGUAGE:C,CXX>:/W4>
      $<$<COMPILE_LANGUAGE:CXX>:/permissive- /wd4251>)
    if(OSPM_WARNINGS_AS_ERRORS)
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:C,CXX>:/WX>)
    endif()
  else()
    target_compile_options(${target} PRIVATE
      $<$<COMPILE_LANGUAGE:C,CXX>:-Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wunused>
      $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Woverloaded-virtual>)
    if(OSPM_WARNINGS_AS_ERRORS)
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:C,CXX>:-Werror>)
    endif()
  endif()
endfunction()
