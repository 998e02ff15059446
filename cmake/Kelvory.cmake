# kelvory_library(NAME <folder> SOURCES ... DEPENDS ...)
#   One library target per source folder; DEPENDS lists the lower layers it builds on.
function(kelvory_library folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  string(TOLOWER "kelvory_${folder}" target)
  if(ARG_SOURCES)
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPENDS} PRIVATE kelvory_warnings)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPENDS})
  endif()
endfunction()

# kelvory_test(<name> SOURCES ... LIBS ... [NEEDS_SESSION])
#   A QtTest executable registered with CTest. Every test runs with its own HOME and XDG folders
#   (set by scripts/test.sh around the whole run, and per test by TestEnvironment where needed).
function(kelvory_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kelvory_testsupport kelvory_storeholderchecks Qt6::Test kelvory_warnings)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KELVORY_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures"
    TIMEOUT 120)
endfunction()

# kelvory_bench(<name> SOURCES ... LIBS ...): a benchmark program, built but never run by the tests.
function(kelvory_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kelvory_warnings)
endfunction()
