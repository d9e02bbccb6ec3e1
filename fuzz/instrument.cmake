# SPDX-License-Identifier: GPL-2.0-or-later
# Compiler flags of the fuzz build: libFuzzer's coverage plus AddressSanitizer and UBSan on all code.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "DISKHEALTH_FUZZ needs clang (libFuzzer): configure with "
                        "-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++, or run scripts/fuzz")
endif()
# fuzzer-no-link: coverage for the libraries; only the fuzz targets link libFuzzer's main().
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                    -fno-sanitize-recover=undefined)
add_link_options(-fsanitize=address,undefined)
