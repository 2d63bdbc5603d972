# libFuzzer targets with AddressSanitizer and UndefinedBehaviorSanitizer. The whole build is
# instrumented for coverage (-fsanitize=fuzzer-no-link), so that the fuzzers see the product's
# code as well as their own; the fuzz targets alone link libFuzzer's main. Clang only, in a build
# directory of its own (scripts/fuzz.sh uses build-fuzz).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "KESTRUNE_FUZZ needs clang: configure with -DCMAKE_C_COMPILER=clang "
                      "-DCMAKE_CXX_COMPILER=clang++ (or run scripts/fuzz.sh)")
endif()
set(KESTRUNE_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
add_compile_options(${KESTRUNE_FUZZ_FLAGS})
add_link_options(-fsanitize=address,undefined)
