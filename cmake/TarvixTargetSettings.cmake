# What every target of the kit is built with, set on the targets themselves so that a project
# taking the kit in with add_subdirectory() keeps its own settings for its own targets.
function(tarvix_target_settings directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      # A floor, not a ceiling: a newer standard chosen by a parent project is kept.
      target_compile_features(${target} PRIVATE cxx_std_20)
      if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        target_compile_options(${target} PRIVATE -Wall -Wextra)
      endif()
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    tarvix_target_settings(${subdirectory})
  endforeach()
endfunction()
