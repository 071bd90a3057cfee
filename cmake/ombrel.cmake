# Shared build helpers for every component.
find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
include(GoogleTest)

# add_subdirectory for each immediate sub-folder of the given folders that has
# a CMakeLists.txt, in name order.
function(ombrel_add_components)
  foreach(top IN LISTS ARGN)
    file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/${top}/*)
    list(SORT children)
    foreach(child IN LISTS children)
      if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_SOURCE_DIR}/${child}/CMakeLists.txt)
        add_subdirectory(${CMAKE_SOURCE_DIR}/${child} ${CMAKE_BINARY_DIR}/${child})
      endif()
    endforeach()
  endforeach()
endfunction()

set(OMBREL_TEST_HOME ${CMAKE_BINARY_DIR}/test-home)
file(MAKE_DIRECTORY ${OMBREL_TEST_HOME})

# The tests' main(), shared by every test binary.
add_library(ombrel_test_main OBJECT ${CMAKE_CURRENT_LIST_DIR}/test_main.cpp)
target_link_libraries(ombrel_test_main PUBLIC GTest::gtest)

# One GoogleTest binary per test folder: every *_test.cpp in the calling folder.
#   ombrel_test(NAME base_tests LIBS base [TIMEOUT 120] [ENV "A=1;B=2"])
function(ombrel_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "LIBS;ENV;SOURCES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  add_executable(${T_NAME} ${srcs} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} ombrel_test_main GTest::gtest GTest::gmock Threads::Threads)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # The environment reaches each test through `cmake -E env` run as the
  # test's launcher: a list in the ENVIRONMENT property would be split apart
  # by the discovery step.
  # A folder's own launcher (CMAKE_CROSSCOMPILING_EMULATOR, such as a private
  # X server) runs inside that environment.
  # HOME is a folder of the build's own, so shells the tests start never read
  # the person's start-up files (which may wait on locks of their own).
  set_property(TARGET ${T_NAME} PROPERTY CROSSCOMPILING_EMULATOR
    ${CMAKE_COMMAND} -E env "HOME=${OMBREL_TEST_HOME}" "OMBREL_BUILD_DIR=${CMAKE_BINARY_DIR}" "OMBREL_SOURCE_DIR=${CMAKE_SOURCE_DIR}" ${T_ENV}
    ${CMAKE_CROSSCOMPILING_EMULATOR})
  gtest_discover_tests(${T_NAME}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES TIMEOUT ${T_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
endfunction()

# A libFuzzer target, built only with -DOMBREL_FUZZ=ON and clang.
#   ombrel_fuzzer(NAME vt_parser_fuzz SOURCES parser_fuzz.cpp LIBS vt)
function(ombrel_fuzzer)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  add_dependencies(fuzzers ${F_NAME})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
endfunction()

# A Google Benchmark binary, built only with -DOMBREL_BENCH=ON.
#   ombrel_bench(NAME vt_bench SOURCES vt_bench.cpp LIBS vt)
function(ombrel_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  ombrel_bench_part(${B_NAME})
  # `make bench` runs the binaries of this list; the others under bench/ take
  # arguments and run through their scripts.
  set_property(GLOBAL APPEND PROPERTY OMBREL_BENCHES ${B_NAME})
  get_property(listed GLOBAL PROPERTY OMBREL_BENCH_LIST)
  if(NOT listed)
    set_property(GLOBAL PROPERTY OMBREL_BENCH_LIST TRUE)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL ombrel_write_bench_list)
  endif()
endfunction()

function(ombrel_write_bench_list)
  get_property(names GLOBAL PROPERTY OMBREL_BENCHES)
  list(JOIN names "\n" text)
  file(WRITE ${CMAKE_BINARY_DIR}/benchmarks.txt "${text}\n")
endfunction()

# Adds targets to `benchmarks`, the one `make bench` builds (not the tests).
function(ombrel_bench_part)
  if(NOT TARGET benchmarks)
    add_custom_target(benchmarks)
  endif()
  add_dependencies(benchmarks ${ARGN})
endfunction()

# One module of the desktop app under apps/desktop/src/<name>/: every *.cpp of
# the folder becomes the library desktop_<name>, which ombrel-desktop links.
#   ombrel_desktop_module(NAME prefs LIBS base desktop_server)
function(ombrel_desktop_module)
  cmake_parse_arguments(M "" "NAME" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(desktop_${M_NAME} STATIC ${srcs})
  target_include_directories(desktop_${M_NAME} PUBLIC ${CMAKE_SOURCE_DIR}/apps/desktop/src)
  target_link_libraries(desktop_${M_NAME} PUBLIC ${M_LIBS})
  # The modules call each other both ways (the app record and the services it
  # starts), so the linker walks the cycle of static libraries more than twice.
  set_property(TARGET desktop_${M_NAME} PROPERTY LINK_INTERFACE_MULTIPLICITY 4)
  set_property(GLOBAL APPEND PROPERTY OMBREL_DESKTOP_MODULES desktop_${M_NAME})
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/CMakeLists.txt)
    add_subdirectory(tests)
  endif()
endfunction()
