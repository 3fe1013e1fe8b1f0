# Helpers shared by the folder CMakeLists files.

# morvanix_library(<folder> <sources...>): the static library of one source folder.
function(morvanix_library folder)
  add_library(mvx_${folder} STATIC ${ARGN})
  target_include_directories(mvx_${folder} PUBLIC ${MORVANIX_INCLUDE_ROOT})
endfunction()

# Links a target against every folder library; they reference each other in cycles.
function(morvanix_link_all target)
  target_link_libraries(${target} PRIVATE "$<LINK_GROUP:RESCAN,${MORVANIX_LIBS}>")
  target_include_directories(${target} PRIVATE ${MORVANIX_INCLUDE_ROOT} ${MORVANIX_INCLUDE_ROOT}/tests)
endfunction()

# morvanix_test(<name> <sources...>): a GoogleTest executable registered with CTest.
function(morvanix_test name)
  add_executable(${name} ${ARGN})
  morvanix_link_all(${name})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    MORVANIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    MORVANIX_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# morvanix_fuzz(<name> <source>): a fuzz target defining LLVMFuzzerTestOneInput.
# With libFuzzer it is a real fuzzer; otherwise a replay driver that runs every
# file of fuzz/corpus/<name> once, registered as a test (so the sanitizer build
# replays the seeds).
function(morvanix_fuzz name source)
  add_executable(fuzz_${name} ${source})
  morvanix_link_all(fuzz_${name})
  if(MORVANIX_LIBFUZZER)
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/ReplayMain.cpp)
    add_test(NAME fuzz_replay.${name}
      COMMAND fuzz_${name} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  endif()
endfunction()

# morvanix_bench(<name> <sources...>): a Google Benchmark executable (not a test).
function(morvanix_bench name)
  add_executable(${name} ${ARGN})
  morvanix_link_all(${name})
  target_link_libraries(${name} PRIVATE benchmark::benchmark)
  target_compile_definitions(${name} PRIVATE
    MORVANIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    MORVANIX_BINARY_DIR="${PROJECT_BINARY_DIR}")
endfunction()
