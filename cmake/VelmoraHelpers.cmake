# Shared helpers: every test folder and benchmark folder is one executable
# made of the .cpp files in that folder.

function(velmora_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
endfunction()

# Sets the suite's labels on tests discovered into the list named listName: a list does
# not survive the discovery's PROPERTIES, so they are set once ctest has read the tests.
function(velmora_label_discovered_tests listName labels)
  set(labelFile "${CMAKE_CURRENT_BINARY_DIR}/${listName}_labels.cmake")
  file(WRITE "${labelFile}"
    "if(${listName})\n  set_tests_properties(\${${listName}} PROPERTIES LABELS \"${labels}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labelFile}")
endfunction()

# Runs a suite's tests once more with libcrypto's choice of processor features masked
# (OPENSSL_ia32cap), so a machine that has them still proves the code paths of one
# that lacks them. The tests are named "<prefix>/<case>" and labelled "<prefix>" too.
function(velmora_discover_masked name prefix capabilities)
  cmake_parse_arguments(ARG "" "FILTER" "LABELS" ${ARGN})
  set(filter "")
  if(ARG_FILTER)
    set(filter TEST_FILTER ${ARG_FILTER})
  endif()
  string(MAKE_C_IDENTIFIER "${name}_${prefix}_TESTS" listName)
  gtest_discover_tests(${name}
    TEST_PREFIX "${prefix}/"
    TEST_LIST ${listName}
    ${filter}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "OPENSSL_ia32cap=${capabilities}"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  velmora_label_discovered_tests(${listName} "${name};${prefix};${ARG_LABELS}")
endfunction()

# The mask of the SHA extensions: bit 29 of CPUID leaf 7's EBX word.
set(VELMORA_MASK_SHA ":~0x20000000")

function(velmora_add_test_suite name)
  cmake_parse_arguments(ARG "SERIAL;WITHOUT_SHA" "" "LIBS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  velmora_warnings(${name})
  if("gui" IN_LIST ARG_LABELS)
    # Each test process gets a virtual display and a scratch home of its own
    # (tests/support/GuiTestMain.cpp), so GUI tests run beside each other.
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/GuiTestMain.cpp)
  endif()
  set(props "")
  if(ARG_SERIAL)
    # Tests that need the machine to themselves run alone.
    set(props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  # Labels: the suite's name and its own (e.g. "gui", so that `ctest -L gui`
  # selects every suite with windows).
  velmora_label_discovered_tests(${name}_TESTS "${name};${ARG_LABELS}")
  if(ARG_WITHOUT_SHA)
    velmora_discover_masked(${name} no-sha "${VELMORA_MASK_SHA}" LABELS ${ARG_LABELS})
  endif()
endfunction()

function(velmora_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

# Adds every direct sub-folder that has its own CMakeLists.txt.
function(velmora_add_subfolders)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT children)
  foreach(child ${children})
    get_filename_component(dir ${child} DIRECTORY)
    add_subdirectory(${dir})
  endforeach()
endfunction()
