include(CMakeFindDependencyMacro)

include(${CMAKE_CURRENT_LIST_DIR}/framevault-targets.cmake)

if("clients" IN_LIST Framevault_FIND_COMPONENTS)
  find_dependency(SQLite3)
  include(${CMAKE_CURRENT_LIST_DIR}/clients-targets.cmake)
endif()
