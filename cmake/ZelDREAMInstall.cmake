# Install rules: headers, both shared libraries with their SONAME links, the self-test runner,
# a CMake package (find_package(ZelDREAM)) and pkg-config files.
include(CMakePackageConfigHelpers)
set(ZELDREAM_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZelDREAM)

install(TARGETS zelvarionsparsegrid EXPORT ZelGridTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zelvarionsparsegrid)
install(TARGETS zeldream EXPORT ZelDREAMTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zeldream)
if(TARGET zeldream-selftest)
    install(TARGETS zeldream-selftest RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT ZelGridTargets NAMESPACE ZelGrid:: DESTINATION ${ZELDREAM_CMAKE_DIR})
install(EXPORT ZelDREAMTargets NAMESPACE ZelDREAM:: DESTINATION ${ZELDREAM_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ZelDREAMConfig.cmake.in
    ${PROJECT_BINARY_DIR}/ZelDREAMConfig.cmake INSTALL_DESTINATION ${ZELDREAM_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZelDREAMConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZelDREAMConfig.cmake ${PROJECT_BINARY_DIR}/ZelDREAMConfigVersion.cmake
    DESTINATION ${ZELDREAM_CMAKE_DIR})

# The .pc files locate the prefix from their own place, so `cmake --install --prefix` anywhere works.
file(RELATIVE_PATH ZELDREAM_PC_TO_PREFIX "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
string(REGEX REPLACE "/$" "" ZELDREAM_PC_TO_PREFIX "${ZELDREAM_PC_TO_PREFIX}")
foreach(pc zeldream zelvarionsparsegrid)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# The optional MPI library: its own export set and pkg-config file, loaded by
# find_package(ZelDREAM COMPONENTS mpi).
if(TARGET zeldream_mpi)
    install(TARGETS zeldream_mpi EXPORT ZelDREAMMPITargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zeldream)
    install(EXPORT ZelDREAMMPITargets NAMESPACE ZelDREAM:: DESTINATION ${ZELDREAM_CMAKE_DIR})
    # ZELDREAM_MPI_CFLAGS and ZELDREAM_MPI_LIBS come from mpi/CMakeLists.txt.
    configure_file(${PROJECT_SOURCE_DIR}/cmake/zeldream_mpi.pc.in ${PROJECT_BINARY_DIR}/zeldream_mpi.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/zeldream_mpi.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
# The optional HDF5 library: its own export set (ZelDREAMHdf5Targets.cmake, loaded by the package
# config when present, component hdf5) and pkg-config file.
if(TARGET zeldream_hdf5)
    install(TARGETS zeldream_hdf5 EXPORT ZelDREAMHdf5Targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zeldream_hdf5)
    install(EXPORT ZelDREAMHdf5Targets NAMESPACE ZelDREAM:: DESTINATION ${ZELDREAM_CMAKE_DIR})
    configure_file(${PROJECT_SOURCE_DIR}/cmake/zeldream_hdf5.pc.in ${PROJECT_BINARY_DIR}/zeldream_hdf5.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/zeldream_hdf5.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
