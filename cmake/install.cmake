# Installs the headers, the shared object and the CMake package. A host then writes
#   find_package(Framevault 3 REQUIRED)
#   target_link_libraries(recorder PRIVATE Framevault::framevault)
# and, for the ready Constellation clients, adds COMPONENTS clients and Framevault::clients.
include(CMakePackageConfigHelpers)

set(package_folder ${CMAKE_INSTALL_LIBDIR}/cmake/Framevault)

install(DIRECTORY include/ TYPE INCLUDE)
install(TARGETS framevault EXPORT framevault-targets)
install(EXPORT framevault-targets NAMESPACE Framevault:: DESTINATION ${package_folder})

if(FV_BUILD_CLIENTS)
  install(DIRECTORY clients/include/ TYPE INCLUDE)
  install(TARGETS framevault_clients EXPORT clients-targets)
  install(EXPORT clients-targets NAMESPACE Framevault:: DESTINATION ${package_folder})
endif()

write_basic_package_version_file(FramevaultConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES cmake/FramevaultConfig.cmake ${PROJECT_BINARY_DIR}/FramevaultConfigVersion.cmake
        DESTINATION ${package_folder})
