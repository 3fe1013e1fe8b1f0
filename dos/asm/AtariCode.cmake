# Assembles the 6502 code of the Vestrix loader, the high-speed routine and the
# DOS boot records with ca65/ld65 and embeds the binaries into mvx_dos.
#
# Outputs (in the build tree): asm/*.bin (vxdos.bin is Vestrix DOS's DOS.SYS,
# vxmenu.bin its MENU.SYS), the generated AtariCodeData.cpp,
# the test-only AtariCodeTestData.cpp (the routine linked at other origins),
# and share/VESTRIX.SYS.

find_program(MORVANIX_CA65 ca65)
find_program(MORVANIX_LD65 ld65)
if(NOT MORVANIX_CA65 OR NOT MORVANIX_LD65)
  message(FATAL_ERROR "ca65/ld65 (Debian package cc65) are needed to assemble the Atari code")
endif()
find_path(MORVANIX_CC65_ASMINC atari.inc
  PATHS /usr/share/cc65/asminc /usr/local/share/cc65/asminc /usr/lib/cc65/asminc)
if(NOT MORVANIX_CC65_ASMINC)
  message(FATAL_ERROR "cc65's atari.inc was not found (Debian package cc65)")
endif()

set(ATARI_ASM_DIR ${CMAKE_CURRENT_SOURCE_DIR}/asm)
set(ATARI_OUT_DIR ${CMAKE_CURRENT_BINARY_DIR}/asm)
file(MAKE_DIRECTORY ${ATARI_OUT_DIR})
set(ATARI_INCLUDES ${ATARI_ASM_DIR}/vestrix.inc)

# atari_object(<name> <source> [defines...]): assembles source to asm/<name>.o
function(atari_object name source)
  set(defs)
  foreach(d IN LISTS ARGN)
    list(APPEND defs -D ${d})
  endforeach()
  add_custom_command(
    OUTPUT ${ATARI_OUT_DIR}/${name}.o
    COMMAND ${MORVANIX_CA65} -I ${MORVANIX_CC65_ASMINC} -I ${ATARI_ASM_DIR} --bin-include-dir ${ATARI_OUT_DIR} ${defs}
            -l ${ATARI_OUT_DIR}/${name}.lst -o ${ATARI_OUT_DIR}/${name}.o ${ATARI_ASM_DIR}/${source}
    DEPENDS ${ATARI_ASM_DIR}/${source} ${ATARI_INCLUDES}
    COMMENT "Assembling ${name}"
    VERBATIM)
endfunction()

# atari_link(<name> <object> <config> <address>): links asm/<object>.o to asm/<name>.bin
function(atari_link name object config address)
  add_custom_command(
    OUTPUT ${ATARI_OUT_DIR}/${name}.bin
    COMMAND ${MORVANIX_LD65} -C ${ATARI_ASM_DIR}/${config} -S ${address}
            -m ${ATARI_OUT_DIR}/${name}.map -Ln ${ATARI_OUT_DIR}/${name}.lbl
            -o ${ATARI_OUT_DIR}/${name}.bin ${ATARI_OUT_DIR}/${object}.o
    DEPENDS ${ATARI_OUT_DIR}/${object}.o ${ATARI_ASM_DIR}/${config}
    COMMENT "Linking ${name}"
    VERBATIM)
endfunction()

# Boot records and main program.
atari_object(vestrix_boot vestrix_boot.s)
atari_link(vestrix_boot vestrix_boot boot.cfg 0x4000)
atari_object(vestrix_main vestrix_main.s)
# The menu's format writes the loader's boot sectors, its DOS writer Vestrix
# DOS's boot record, DOS.SYS and MENU.SYS: it includes their binaries.
add_custom_command(OUTPUT ${ATARI_OUT_DIR}/vestrix_main.o APPEND
  DEPENDS ${ATARI_OUT_DIR}/vestrix_boot.bin ${ATARI_OUT_DIR}/boot_vestrixdos.bin ${ATARI_OUT_DIR}/vxdos.bin
          ${ATARI_OUT_DIR}/vxmenu.bin)
# One link, two files: the main program and the DOS writer (main.cfg names
# vestrix_dosw.bin, written where ld65 runs).
add_custom_command(
  OUTPUT ${ATARI_OUT_DIR}/vestrix_main.bin ${ATARI_OUT_DIR}/vestrix_dosw.bin
  COMMAND ${MORVANIX_LD65} -C ${ATARI_ASM_DIR}/main.cfg -S 0x0700
          -m ${ATARI_OUT_DIR}/vestrix_main.map -Ln ${ATARI_OUT_DIR}/vestrix_main.lbl
          -o ${ATARI_OUT_DIR}/vestrix_main.bin ${ATARI_OUT_DIR}/vestrix_main.o
  WORKING_DIRECTORY ${ATARI_OUT_DIR}
  DEPENDS ${ATARI_OUT_DIR}/vestrix_main.o ${ATARI_ASM_DIR}/main.cfg
  COMMENT "Linking vestrix_main"
  VERBATIM)
set(ATARI_DOS_BOOTS dos20 1 dos25 2 mydos453 3 turbodos21 4 turbodos21hs 5)
set(ATARI_BOOT_BINS)
while(ATARI_DOS_BOOTS)
  list(POP_FRONT ATARI_DOS_BOOTS name type)
  atari_object(boot_${name} bootdos2.s BOOTTYPE=${type})
  atari_link(boot_${name} boot_${name} boot.cfg 0x0700)
  list(APPEND ATARI_BOOT_BINS boot_${name})
endwhile()
set(ATARI_VESTRIX_BOOTS vestrix403 0 vestrix403hs 1 vestrix404 2 vestrix404r 3)
while(ATARI_VESTRIX_BOOTS)
  list(POP_FRONT ATARI_VESTRIX_BOOTS name variant)
  atari_object(boot_${name} vestrix_dosboot.s VARIANT=${variant})
  atari_link(boot_${name} boot_${name} boot.cfg 0x1000)
  list(APPEND ATARI_BOOT_BINS boot_${name})
endwhile()

# Vestrix DOS: DOS.SYS and its boot record (last in the list of records).
atari_object(boot_vestrixdos bootdos2.s BOOTTYPE=6)
atari_link(boot_vestrixdos boot_vestrixdos boot.cfg 0x0700)
list(APPEND ATARI_BOOT_BINS boot_vestrixdos)
# atari_link_fixed(<name>): links asm/<name>.o with <name>.cfg, whose
# memory areas give the addresses
function(atari_link_fixed name)
  add_custom_command(
    OUTPUT ${ATARI_OUT_DIR}/${name}.bin
    COMMAND ${MORVANIX_LD65} -C ${ATARI_ASM_DIR}/${name}.cfg
            -m ${ATARI_OUT_DIR}/${name}.map -Ln ${ATARI_OUT_DIR}/${name}.lbl
            -o ${ATARI_OUT_DIR}/${name}.bin ${ATARI_OUT_DIR}/${name}.o
    DEPENDS ${ATARI_OUT_DIR}/${name}.o ${ATARI_ASM_DIR}/${name}.cfg
    COMMENT "Linking ${name}"
    VERBATIM)
endfunction()
atari_object(vxdos vxdos.s)
atari_link_fixed(vxdos)
# The DOS menu (MENU.SYS), a binary load file for a fixed address.
atari_object(vxmenu vxmenu.s)
atari_link_fixed(vxmenu)

# The high-speed routine at its home address, at a probe address for the
# relocation table, and at the two addresses the tests compare against.
atari_object(hisio hisio.s)
foreach(addr 1000 2345 2000 3A00)
  atari_link(hisio_${addr} hisio hisio.cfg 0x${addr})
endforeach()

set(ATARI_EMBED ${CMAKE_CURRENT_SOURCE_DIR}/asm/EmbedBinaries.cmake)
set(ATARI_BINS vestrix_boot vestrix_main vestrix_dosw hisio_1000 hisio_2345 vxdos vxmenu ${ATARI_BOOT_BINS})
set(ATARI_BIN_FILES)
foreach(b IN LISTS ATARI_BINS)
  list(APPEND ATARI_BIN_FILES ${ATARI_OUT_DIR}/${b}.bin)
endforeach()
string(REPLACE ";" "," ATARI_BOOT_LIST "${ATARI_BOOT_BINS}")
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/AtariCodeData.cpp
  COMMAND ${CMAKE_COMMAND} -DMODE=main -DBINDIR=${ATARI_OUT_DIR} -DBOOTS=${ATARI_BOOT_LIST}
          -DOUT=${CMAKE_CURRENT_BINARY_DIR}/AtariCodeData.cpp -P ${ATARI_EMBED}
  DEPENDS ${ATARI_BIN_FILES} ${ATARI_EMBED}
  COMMENT "Embedding the Atari code"
  VERBATIM)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/AtariCodeTestData.cpp
  COMMAND ${CMAKE_COMMAND} -DMODE=test -DBINDIR=${ATARI_OUT_DIR}
          -DOUT=${CMAKE_CURRENT_BINARY_DIR}/AtariCodeTestData.cpp -P ${ATARI_EMBED}
  DEPENDS ${ATARI_OUT_DIR}/hisio_2000.bin ${ATARI_OUT_DIR}/hisio_3A00.bin ${ATARI_EMBED}
  COMMENT "Embedding the relocated routine for the tests"
  VERBATIM)
target_sources(mvx_dos PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/AtariCodeData.cpp)

# The routine as ld65 linked it at $2000 and $3A00, for the relocation tests.
add_library(mvx_dos_testdata STATIC ${CMAKE_CURRENT_BINARY_DIR}/AtariCodeTestData.cpp)
target_include_directories(mvx_dos_testdata PUBLIC ${MORVANIX_INCLUDE_ROOT})

# atari_share(<var> <bin> <file>): asm/<bin>.bin as share/<file> (its path in var)
function(atari_share var bin file)
  set(path ${PROJECT_BINARY_DIR}/share/${file})
  add_custom_command(
    OUTPUT ${path}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/share
    COMMAND ${CMAKE_COMMAND} -E copy ${ATARI_OUT_DIR}/${bin}.bin ${path}
    DEPENDS ${ATARI_OUT_DIR}/${bin}.bin
    VERBATIM)
  set(${var} ${path} PARENT_SCOPE)
endfunction()
# VESTRIX.SYS: the main program as a DOS file, for the DOS-file boot records.
atari_share(VESTRIX_SYS vestrix_main VESTRIX.SYS)
# DOS.SYS: Vestrix DOS as a file, for disks made elsewhere (the Vestrix menu
# starts it with Return, or -b vestrixdos makes its boot record load it).
atari_share(VXDOS_SYS vxdos DOS.SYS)
# MENU.SYS: the DOS menu, beside DOS.SYS (BASIC's DOS command loads it).
atari_share(VXMENU_SYS vxmenu MENU.SYS)
add_custom_target(vestrix_sys ALL DEPENDS ${VESTRIX_SYS} ${VXDOS_SYS} ${VXMENU_SYS})
install(FILES ${VESTRIX_SYS} ${VXDOS_SYS} ${VXMENU_SYS} DESTINATION ${CMAKE_INSTALL_DATADIR}/morvanix)
