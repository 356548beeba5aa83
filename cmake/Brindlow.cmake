# Helpers that keep every folder's CMakeLists.txt to a line or two.

# Warnings are errors in every target of ours (sources, tests, benchmarks), so none creep back in;
# -DBRINDLOW_WARNINGS_AS_ERRORS=OFF for a compiler newer than the one the code is kept clean with.
option(BRINDLOW_WARNINGS_AS_ERRORS "Fail the build on a compiler warning in Brindlow's own code" ON)
set(BRINDLOW_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(BRINDLOW_WARNINGS_AS_ERRORS)
  list(APPEND BRINDLOW_WARNINGS -Werror)
endif()

# The sources of the calling folder and of the room folders named (a folder split by concern into
# rooms that still build as one library).
function(brindlow_sources out)
  set(patterns "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  foreach(room ${ARGN})
    list(APPEND patterns "${CMAKE_CURRENT_SOURCE_DIR}/${room}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/${room}/*.h")
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${patterns})
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# brindlow_library(<folder-name> [ROOMS folder...] [DEPENDS lib...] [PUBLIC_LIBS target...])
# One static library brindlow_<name> from every .cpp in the calling folder and its ROOMS.
function(brindlow_library name)
  cmake_parse_arguments(ARG "" "" "ROOMS;DEPENDS;PUBLIC_LIBS" ${ARGN})
  brindlow_sources(sources ${ARG_ROOMS})
  string(REPLACE "/" "_" target "brindlow_${name}")
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_compile_options(${target} PRIVATE ${BRINDLOW_WARNINGS})
  foreach(dep ${ARG_DEPENDS})
    string(REPLACE "/" "_" dep_target "brindlow_${dep}")
    target_link_libraries(${target} PUBLIC ${dep_target})
  endforeach()
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_LIBS})
endfunction()

# brindlow_test(<folder-name> [ROOMS folder...] LIBS target...)
# One GoogleTest executable test_<name> from every .cpp in the calling folder and its ROOMS,
# labelled <name>.
function(brindlow_test name)
  cmake_parse_arguments(ARG "" "" "ROOMS;LIBS" ${ARGN})
  brindlow_sources(sources ${ARG_ROOMS})
  add_executable(test_${name} ${sources})
  target_compile_options(test_${name} PRIVATE ${BRINDLOW_WARNINGS})
  target_link_libraries(test_${name} PRIVATE brindlow_test_support ${ARG_LIBS})
  gtest_discover_tests(test_${name}
    PROPERTIES LABELS ${name}
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE PRE_TEST)
endfunction()
