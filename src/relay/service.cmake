# The relay's service shell: service base class, the relay service and the
# platform's service manager and dispatcher.
set(RELAYSERVICE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/yulwinservicebase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/yulwinservice.cpp)
tandrel_platform_sources(RELAYSERVICE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/yulwinserviceplatform)
add_library(relayservice STATIC ${RELAYSERVICE_SOURCES})
target_include_directories(relayservice PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_compile_options(relayservice PRIVATE ${TANDREL_WARNINGS})
target_link_libraries(relayservice PUBLIC PkgConfig::LOG4CPLUS Boost::filesystem Threads::Threads)
if(WIN32)
  target_link_libraries(relayservice PUBLIC Boost::nowide advapi32)
  set(SERVICE_PLATFORM_TEST ${CMAKE_CURRENT_LIST_DIR}/tests/yulwinserviceplatform_win_test.cpp)
else()
  set(SERVICE_PLATFORM_TEST ${CMAKE_CURRENT_LIST_DIR}/tests/yulwinserviceplatform_test.cpp)
endif()

if(TANDREL_BUILD_TESTS)
  tandrel_add_tests(service_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/yulwinservicebase_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tests/yulwinservice_test.cpp
            ${SERVICE_PLATFORM_TEST}
    LIBS relayservice)
endif()
