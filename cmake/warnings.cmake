# Warnings for our own targets only; third-party headers come in as SYSTEM.
function(pel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow)
  if(PEL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# One library per subsystem folder: every .cpp in the folder (and its posix/
# subfolder) belongs to it. PUBLIC_DEPS lists the subsystems it may use; the
# one-way order of the folders is written down in the top-level CMakeLists.txt.
function(pel_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/posix/*.cpp)
  if(sources)
    add_library(pel_${name} STATIC ${sources})
    target_include_directories(pel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(pel_${name} PUBLIC ${ARG_DEPS})
    pel_warnings(pel_${name})
  else()
    add_library(pel_${name} INTERFACE)
    target_include_directories(pel_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(pel_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()
