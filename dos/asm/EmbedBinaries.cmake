# cmake -P script: turns the linked 6502 binaries into C++ arrays, checking
# their sizes, and derives the high-speed routine's relocation table from the
# routine linked at $1000 and at $2345.
#   MODE=main: BINDIR, BOOTS (comma list of boot record names), OUT
#   MODE=test: BINDIR, OUT

set(CODE_SIZE 545)
set(RELOC_COUNT 27)
set(PROBE_DELTA 4933)   # $2345 - $1000

function(read_binary name size outvar)
  set(path ${BINDIR}/${name}.bin)
  file(SIZE ${path} actual)
  if(NOT actual EQUAL size)
    message(FATAL_ERROR "${name}.bin has ${actual} bytes, expected ${size}")
  endif()
  file(READ ${path} hex HEX)
  set(${outvar} "${hex}" PARENT_SCOPE)
endfunction()

# A binary of any size up to max bytes: its hex text and its size.
function(read_binary_upto name max outvar sizevar)
  set(path ${BINDIR}/${name}.bin)
  file(SIZE ${path} actual)
  if(actual EQUAL 0 OR actual GREATER max)
    message(FATAL_ERROR "${name}.bin has ${actual} bytes, expected 1 to ${max}")
  endif()
  file(READ ${path} hex HEX)
  set(${outvar} "${hex}" PARENT_SCOPE)
  set(${sizevar} ${actual} PARENT_SCOPE)
endfunction()

function(hex_to_initializer hex outvar)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n    " body "${body}")
  set(${outvar} "    ${body}" PARENT_SCOPE)
endfunction()

function(byte_at hex index outvar)
  math(EXPR pos "${index} * 2")
  string(SUBSTRING "${hex}" ${pos} 2 b)
  math(EXPR v "0x${b}")
  set(${outvar} ${v} PARENT_SCOPE)
endfunction()

if(MODE STREQUAL "main")
  read_binary(vestrix_boot 384 boot)
  read_binary(vestrix_main 5632 main)
  string(SUBSTRING "${main}" 11200 64 tail)
  if(NOT tail MATCHES "^0+$")
    message(FATAL_ERROR "the main program must end in a run of zero bytes")
  endif()
  # DOS.SYS loads at $07CB; its buffers follow it, so the file stays far below.
  read_binary_upto(vxdos 6144 dos dos_size)
  # MENU.SYS is loaded below $9C00 (the screen of a 48K machine with BASIC).
  read_binary_upto(vxmenu 4096 menu menu_size)
  # The menu's DOS writer: its code, the DOS's boot record, DOS.SYS and MENU.SYS.
  read_binary_upto(vestrix_dosw 10240 dosw dosw_size)
  read_binary(hisio_1000 ${CODE_SIZE} code)
  read_binary(hisio_2345 ${CODE_SIZE} probe)

  set(offsets)
  set(i 0)
  while(i LESS CODE_SIZE)
    byte_at("${code}" ${i} a)
    byte_at("${probe}" ${i} b)
    if(NOT a EQUAL b)
      math(EXPR j "${i} + 1")
      if(j GREATER_EQUAL CODE_SIZE)
        message(FATAL_ERROR "high-speed routine: byte ${i} moves with the origin but is no address")
      endif()
      byte_at("${code}" ${j} ah)
      byte_at("${probe}" ${j} bh)
      math(EXPR d "((${bh} * 256 + ${b}) - (${ah} * 256 + ${a}) + 65536) % 65536")
      if(NOT d EQUAL PROBE_DELTA)
        message(FATAL_ERROR "high-speed routine: bytes ${i}-${j} move with the origin but are no 16-bit address")
      endif()
      list(APPEND offsets ${i})
      math(EXPR i "${i} + 2")
    else()
      math(EXPR i "${i} + 1")
    endif()
  endwhile()
  list(LENGTH offsets n)
  if(NOT n EQUAL RELOC_COUNT)
    message(FATAL_ERROR "high-speed routine has ${n} relocated addresses, expected exactly ${RELOC_COUNT}")
  endif()
  string(REPLACE ";" ", " offset_list "${offsets}")

  string(REPLACE "," ";" boot_names "${BOOTS}")
  set(boot_body "")
  foreach(name IN LISTS boot_names)
    read_binary(${name} 384 img)
    hex_to_initializer("${img}" init)
    string(APPEND boot_body "  { // ${name}\n${init}\n  },\n")
  endforeach()
  list(LENGTH boot_names boot_count)

  hex_to_initializer("${boot}" boot_init)
  hex_to_initializer("${main}" main_init)
  hex_to_initializer("${code}" code_init)
  hex_to_initializer("${dos}" dos_init)
  hex_to_initializer("${menu}" menu_init)
  hex_to_initializer("${dosw}" dosw_init)
  file(WRITE ${OUT}.tmp
"// Generated from the 6502 sources in dos/asm; do not edit.
#include \"dos/AtariCodeData.h\"

namespace AtariCodeData {

const unsigned char kVestrixBoot[kVestrixBootSize] = {
${boot_init}
};

const unsigned char kVestrixMain[kVestrixMainSize] = {
${main_init}
};

const unsigned kVestrixDosSize = ${dos_size};
const unsigned char kVestrixDos[${dos_size}] = {
${dos_init}
};

const unsigned kVestrixDosMenuSize = ${menu_size};
const unsigned char kVestrixDosMenu[${menu_size}] = {
${menu_init}
};

const unsigned kVestrixDosWriterSize = ${dosw_size};
const unsigned char kVestrixDosWriter[${dosw_size}] = {
${dosw_init}
};

const unsigned char kHighSpeedCode[kHighSpeedCodeSize] = {
${code_init}
};

const unsigned short kHighSpeedRelocations[kHighSpeedRelocationCount] = {
    ${offset_list}
};

const unsigned char kDosBootImages[kDosBootImageCount][kBootImageSize] = {
${boot_body}};

static_assert(kDosBootImageCount == ${boot_count}, \"boot record list and header disagree\");

} // namespace AtariCodeData
")
elseif(MODE STREQUAL "test")
  read_binary(hisio_2000 ${CODE_SIZE} at2000)
  read_binary(hisio_3A00 ${CODE_SIZE} at3a00)
  hex_to_initializer("${at2000}" init2000)
  hex_to_initializer("${at3a00}" init3a00)
  file(WRITE ${OUT}.tmp
"// Generated from dos/asm/hisio.s linked at $2000 and $3A00; do not edit.
#include \"dos/AtariCodeTestData.h\"

namespace AtariCodeTestData {

const unsigned char kHighSpeedCodeAt2000[545] = {
${init2000}
};

const unsigned char kHighSpeedCodeAt3A00[545] = {
${init3a00}
};

} // namespace AtariCodeTestData
")
else()
  message(FATAL_ERROR "EmbedBinaries.cmake: unknown MODE '${MODE}'")
endif()
file(RENAME ${OUT}.tmp ${OUT})
