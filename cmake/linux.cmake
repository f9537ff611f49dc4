# Cross-building for another Linux processor of the release with Debian's
# cross compiler: WRAPTAIL_TARGET is its Debian name (arm64 for the
# Raspberry Pi 3, 4 and 5 with a 64-bit system, armhf for one with a 32-bit
# system), looked up in packaging/targets.txt.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WRAPTAIL_TARGET)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../packaging/targets.txt target
     REGEX "^${WRAPTAIL_TARGET} " LIMIT_COUNT 1)
if(NOT WRAPTAIL_TARGET OR NOT target)
  message(FATAL_ERROR "WRAPTAIL_TARGET must name a target of packaging/targets.txt")
endif()
string(REGEX REPLACE " +" ";" target "${target}")
list(GET target 1 triplet)
list(GET target 3 processor)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${processor})
set(CMAKE_CXX_COMPILER ${triplet}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Its programs run here under qemu-user, with the cross compiler's libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/qemu-run.sh)
