# Real-mode DOS targets built with the host g++ in -m16 mode.
#
# g++ -m16 emits .code16gcc: 16-bit code with 32-bit operand and address prefixes, so
# the images need an 80386 or later.  Nothing of the host's headers or libraries is
# used: platform/dos/include holds the C library headers, platform/dos/ the runtime.
#
#   dos_library(NAME SOURCES...)            static library of DOS objects
#   dos_com(TARGET OUTPUT SOURCES... LIBS ...)  flat .COM image, origin 100h, with a map
#
# Where the images go: a program that ships (defined outside tests/ and bench/) into
# build/dos/, its linker map into build/dos/maps/, and it is installed
# (cmake/install.cmake); a benchmark's image (defined under bench/) into build/dos/ as
# well, never installed; an image only tests use (defined under tests/), with its map,
# into build/dos/tests/ (DOS_TEST_IMAGE_DIR; test images assembled some other way go
# below it too).

set(DOS_INCLUDE ${PROJECT_SOURCE_DIR}/platform/dos/include)
set(DOS_LDSCRIPT ${PROJECT_SOURCE_DIR}/platform/dos/com.ld)
set(DOS_TEST_SOURCE_DIR ${PROJECT_SOURCE_DIR}/tests)
set(DOS_BENCH_SOURCE_DIR ${PROJECT_SOURCE_DIR}/bench)
set(DOS_TEST_IMAGE_DIR ${PROJECT_BINARY_DIR}/dos/tests)
# -mpreferred-stack-boundary=2: the stack kept 4-byte aligned, not 16: nothing in real
# mode needs more (no SSE), and the padding cost code in every function and stack
# under every call.
# -mregparm=3: the first three arguments of every call in EAX, EDX and ECX, the rest on
# the stack; without it every argument is pushed and read back from the stack, which
# costs code at every call and in every function (AUTHUSER.COM's code 2.3 KB smaller).
# Every DOS object must agree: the assembly entries (crt0.S, stack.S, far.S) take
# their arguments in those registers, variadic functions (printf) still take theirs
# on the stack, and nothing links GCC's own libgcc, built for the stack convention.
set(DOS_COMPILE_OPTIONS
  -m16 -march=i386 -Os -mpreferred-stack-boundary=2 -mregparm=3 -ffreestanding -fno-pic
  -ffunction-sections -fdata-sections
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions;-fno-rtti>
  -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector
  -nostdinc -isystem ${DOS_INCLUDE} -UNDEBUG
  $<$<COMPILE_LANGUAGE:CXX>:-fno-threadsafe-statics;-fno-use-cxa-atexit>)

function(dos_library name)
  add_library(${name} STATIC ${ARGN})
  target_compile_options(${name} PRIVATE ${DOS_COMPILE_OPTIONS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES DOS_TARGET ON)
endfunction()

function(dos_com target output)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  cmake_path(IS_PREFIX DOS_TEST_SOURCE_DIR "${CMAKE_CURRENT_SOURCE_DIR}" is_test)
  cmake_path(IS_PREFIX DOS_BENCH_SOURCE_DIR "${CMAKE_CURRENT_SOURCE_DIR}" is_bench)
  if(is_test)
    set(out_dir ${DOS_TEST_IMAGE_DIR})
    set(map_dir ${out_dir})
  else()
    set(out_dir ${PROJECT_BINARY_DIR}/dos)
    set(map_dir ${out_dir}/maps)
    if(NOT is_bench)
      ship_dos_program(FILE $<TARGET_FILE:${target}>)
    endif()
  endif()
  file(MAKE_DIRECTORY ${map_dir})
  add_executable(${target} ${ARG_UNPARSED_ARGUMENTS})
  target_compile_options(${target} PRIVATE ${DOS_COMPILE_OPTIONS})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  # dosrt last: program code and libraries call into it.
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} dosrt)
  target_link_options(${target} PRIVATE
    -m16 -nostdlib -nostartfiles -static -Wl,--no-dynamic-linker -Wl,-u,_start -Wl,-T,${DOS_LDSCRIPT}
    -Wl,-Map,${map_dir}/${output}.map -Wl,--gc-sections -Wl,--build-id=none -Wl,--no-warn-rwx-segments)
  set_target_properties(${target} PROPERTIES
    DOS_TARGET ON OUTPUT_NAME ${output} SUFFIX ".COM" LINK_DEPENDS ${DOS_LDSCRIPT}
    RUNTIME_OUTPUT_DIRECTORY ${out_dir})
  # The linker writes an ELF file, so that --gc-sections can drop every function and
  # table nothing calls (it does nothing when the linker writes a flat binary); the
  # image is then the bytes from 100h to the end of the initialised data.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

# host_text_streams(TARGET): the target's sources open their C library streams as the
# DOS runtime does (text mode with CR LF; platform/host/textmode.h), so a program's code
# built as a library for its tests writes the same bytes as the program.
function(host_text_streams target)
  target_compile_options(${target} PRIVATE
    -include ${PROJECT_SOURCE_DIR}/platform/host/textmode.h)
  target_link_libraries(${target} PUBLIC plat_host_text)
endfunction()

# host_program(TARGET): a host build of a program: its C library streams behave as the
# DOS runtime's (text mode with CR LF, stdout included).
function(host_program target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/platform/host/program_start.cpp)
  host_text_streams(${target})
  target_link_libraries(${target} PRIVATE plat_host)
endfunction()
