# Install rules: headers, the shared libraries with their SONAME links, the self-test runner,
# a CMake package (find_package(ZelDREAM)) and pkg-config files.
include(CMakePackageConfigHelpers)
set(ZELDREAM_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZelDREAM)

if(TARGET zeldream-selftest)
    install(TARGETS zeldream-selftest RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ZelDREAMConfig.cmake.in
    ${PROJECT_BINARY_DIR}/ZelDREAMConfig.cmake INSTALL_DESTINATION ${ZELDREAM_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZelDREAMConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZelDREAMConfig.cmake ${PROJECT_BINARY_DIR}/ZelDREAMConfigVersion.cmake
    DESTINATION ${ZELDREAM_CMAKE_DIR})

# The .pc files locate the prefix from their own place, so `cmake --install --prefix` anywhere works.
file(RELATIVE_PATH ZELDREAM_PC_TO_PREFIX "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
string(REGEX REPLACE "/$" "" ZELDREAM_PC_TO_PREFIX "${ZELDREAM_PC_TO_PREFIX}")
zeldream_install_library(zelvarionsparsegrid EXPORT ZelGridTargets)
zeldream_install_library(zeldream EXPORT ZelDREAMTargets)
zeldream_install_library(zeldream_verify EXPORT ZelDREAMVerifyTargets)

# The optional MPI library: its own export set and pkg-config file, loaded by
# find_package(ZelDREAM COMPONENTS mpi).
if(TARGET zeldream_mpi)
    # ZELDREAM_MPI_CFLAGS and ZELDREAM_MPI_LIBS in zeldream_mpi.pc come from mpi/CMakeLists.txt.
    zeldream_install_library(zeldream_mpi EXPORT ZelDREAMMPITargets)
endif()
# The optional HDF5 library: its own export set (ZelDREAMHdf5Targets.cmake, loaded by the package
# config when present, component hdf5) and pkg-config file.
if(TARGET zeldream_hdf5)
    zeldream_install_library(zeldream_hdf5 EXPORT ZelDREAMHdf5Targets)
endif()
