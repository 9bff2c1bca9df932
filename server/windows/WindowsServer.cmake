# SPDX-License-Identifier: GPL-3.0-or-later
# PellorServer.exe: the same service as a COM local server, from the portable parts of server/ and
# the Windows half's COM and drive letters. Its type library is compiled by widl (mingw-w64-tools)
# against the IDL files of libwine-dev, and carried in the executable as its TYPELIB resource.
enable_language(RC)
add_library(miravel_server_core
  CardSlot.cpp
  DriveCardScanner.cpp
  CardTableModel.cpp
  ServerConfig.cpp
  PellorService.cpp
)
target_include_directories(miravel_server_core PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(miravel_server_core PUBLIC miravel_platform_core miravel_platform_drives)

find_program(MIRAVEL_WIDL NAMES ${MIRAVEL_MINGW_PREFIX}-widl widl REQUIRED)
set(MIRAVEL_WIDL_INCLUDE /usr/include/wine/wine/windows CACHE PATH "Where oaidl.idl is (libwine-dev)")
set(MIRAVEL_STDOLE2_DIR /usr/lib/x86_64-linux-gnu/wine/x86_64-windows CACHE PATH "Where stdole2.tlb is (wine64)")
if(NOT EXISTS ${MIRAVEL_WIDL_INCLUDE}/oaidl.idl OR NOT EXISTS ${MIRAVEL_STDOLE2_DIR}/stdole2.tlb)
  message(FATAL_ERROR "PellorServer.exe's type library needs oaidl.idl (libwine-dev) in ${MIRAVEL_WIDL_INCLUDE} "
                      "and stdole2.tlb (wine64) in ${MIRAVEL_STDOLE2_DIR}; scripts/setup.sh installs both")
endif()
set(tlb ${CMAKE_CURRENT_BINARY_DIR}/PellorServer.tlb)
add_custom_command(
  OUTPUT ${tlb}
  COMMAND ${MIRAVEL_WIDL} -t -o ${tlb} -I ${MIRAVEL_WIDL_INCLUDE} -L ${MIRAVEL_STDOLE2_DIR}
          ${CMAKE_CURRENT_SOURCE_DIR}/windows/PellorServer.idl
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/windows/PellorServer.idl
  COMMENT "Type library of PellorServer.exe")
set_source_files_properties(windows/PellorServer.rc PROPERTIES OBJECT_DEPENDS ${tlb})

add_executable(PellorServer PellorServer.cpp windows/PellorServer.rc)
# windres finds the type library in the build folder.
target_include_directories(PellorServer PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
target_link_libraries(PellorServer PRIVATE miravel_server_core miravel_platform_com)
miravel_windows_resources(PellorServer DESCRIPTION "Miravel card-reader service" LEVEL asInvoker
  REASON "As the invoker: COM starts the service for the programs that use it, and it only lists cards; the programs that write a card ask for the rights themselves.")
