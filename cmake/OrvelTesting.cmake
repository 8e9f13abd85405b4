# orvel_area_test(<area> [SERVICES x11|wm|pulse|dbus ...] [TIMEOUT seconds] [PROCESSORS n] [COST seconds]
#                 [SOURCES files...] [LIBS libs...] [ENV NAME=value ...])
#
# One GoogleTest executable per area, registered with CTest as the test "<area>", labelled with
# the area and the services it needs. The services are started for that executable alone by
# scripts/with-services.sh. Without SOURCES, every *.cpp of the calling folder is taken.
# PROCESSORS tells CTest how many cores the executable keeps busy: areas that record real media
# (encoders, a virtual display and a sound server at once) claim several, so that a parallel run
# does not starve them of the real time they record.
# COST is the area's run time in seconds on a loaded machine. CTest starts the costliest tests
# first, but a fresh build folder has no times of earlier runs, so it would start them in the
# order they are declared and a long area could begin last and hold up the whole run; the long
# areas give their COST so that they start first there too. Later runs use the measured times.
set(ORVEL_WITH_SERVICES "${PROJECT_SOURCE_DIR}/scripts/with-services.sh")

function(orvel_area_test area)
  cmake_parse_arguments(T "" "TIMEOUT;PROCESSORS;COST" "SERVICES;SOURCES;LIBS;ENV" ${ARGN})
  if(NOT T_SOURCES)
    file(GLOB T_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # Sanitized code runs several times slower.
  if(ORVEL_SANITIZE STREQUAL "address")
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
  elseif(ORVEL_SANITIZE STREQUAL "thread")
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 6")
  endif()
  if(NOT T_PROCESSORS)
    set(T_PROCESSORS 1)
  endif()
  set(target tests_${area})
  add_executable(${target} ${T_SOURCES})
  if(ORVEL_UNITY_TESTS)
    orvel_unity_groups(${target} "${PROJECT_SOURCE_DIR}/tests/unity-groups.txt" "${PROJECT_SOURCE_DIR}/tests")
  endif()
  target_link_libraries(${target} PRIVATE OrvelLib orvel_testsupport GTest::gtest GTest::gmock ${T_LIBS})
  # The area names its folder below tests/ (golden images and other per-area files).
  target_compile_definitions(${target} PRIVATE ORVEL_TEST_AREA="${area}")
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  if(T_SERVICES)
    string(JOIN "," services ${T_SERVICES})
    add_test(NAME ${area} COMMAND ${ORVEL_WITH_SERVICES} ${services} -- $<TARGET_FILE:${target}>)
  else()
    add_test(NAME ${area} COMMAND $<TARGET_FILE:${target}>)
  endif()
  set_tests_properties(${area} PROPERTIES
    LABELS "${area};${T_SERVICES}"
    TIMEOUT ${T_TIMEOUT}
    PROCESSORS ${T_PROCESSORS}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ORVEL_SOURCE_DIR=${PROJECT_SOURCE_DIR};ORVEL_BINARY_DIR=${CMAKE_BINARY_DIR};${T_ENV}")
  if(T_COST)
    set_tests_properties(${area} PROPERTIES COST ${T_COST})
  endif()
endfunction()

# orvel_screenshots(<name> <sources...> [LIBS libs...])
#
# A program that writes a window's PNGs for scripts/screenshots.sh, put in build/tests as
# "<name>_screenshots". Not a test: nothing registers it with CTest. It links OrvelLib (plus LIBS)
# and sees tests/support for the header-only ScreenshotSupport.h.
function(orvel_screenshots name)
  cmake_parse_arguments(S "" "" "LIBS" ${ARGN})
  set(target ${name}_screenshots)
  add_executable(${target} ${S_UNPARSED_ARGUMENTS})
  target_link_libraries(${target} PRIVATE OrvelLib ${S_LIBS})
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests/support")
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
endfunction()
