# SPDX-License-Identifier: GPL-2.0-or-later
# Which Qt the whole tree builds against, and the one way its folders find Qt's parts. Targets
# use Qt's version-neutral names (Qt::Core), which both Qt 5.15 and Qt 6 define, so no folder
# names a version.
set(DISKHEALTH_QT_MAJOR 5 CACHE STRING "Major version of Qt to build against (5 or 6)")
set_property(CACHE DISKHEALTH_QT_MAJOR PROPERTY STRINGS 5 6)
if(DISKHEALTH_QT_MAJOR STREQUAL "5")
    set(DISKHEALTH_QT_MINIMUM 5.15)
elseif(DISKHEALTH_QT_MAJOR STREQUAL "6")
    set(DISKHEALTH_QT_MINIMUM 6.4)
else()
    message(FATAL_ERROR "DISKHEALTH_QT_MAJOR is '${DISKHEALTH_QT_MAJOR}': it must be 5 or 6")
endif()

# The build on the other Qt beside this one, for the tests and benchmarks that compare the two:
# build/ and build-qt6/, as scripts/test makes them.
if(DISKHEALTH_QT_MAJOR STREQUAL "5")
    set(other_build "${PROJECT_SOURCE_DIR}/build-qt6")
else()
    set(other_build "${PROJECT_SOURCE_DIR}/build")
endif()
set(DISKHEALTH_OTHER_QT_BUILD "${other_build}" CACHE PATH "Build folder of the tree on the other Qt")

# diskhealth_find_qt(COMPONENT...): the components of the chosen Qt, in the calling folder.
macro(diskhealth_find_qt)
    find_package(Qt${DISKHEALTH_QT_MAJOR} ${DISKHEALTH_QT_MINIMUM} REQUIRED COMPONENTS ${ARGN})
endmacro()
