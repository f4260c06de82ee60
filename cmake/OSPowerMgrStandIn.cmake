# SPDX-License-Identifier: MIT
# A stand-in for an outside component: a shared library NAME built from
# SOURCE, whose header lives beside it (NAME_headers carries the include
# path alone, for code that links a double instead). BUILDING_MACRO marks
# the library's own build of its header; DESCRIPTION goes into its version
# resource.
function(ospm_standin_library name source building_macro description)
  add_library(${name}_headers INTERFACE)
  target_include_directories(${name}_headers INTERFACE
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

  add_library(${name} SHARED ${source})
  target_link_libraries(${name} PUBLIC ${name}_headers)
  target_compile_definitions(${name} PRIVATE ${building_macro})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(WIN32)
    set_target_properties(${name} PROPERTIES PREFIX "")
  endif()
  ospm_strict_warnings(${name})
  ospm_version_resource(${name} "${description}")
endfunction()
