# The link libraries are tested as their users load them: the real
# OrvDistr, OrvMacEngine and the libraries from the program folder, and a
# scripted child (link_fake_distr) copied in as "./OrvDistr" where a test
# needs to see exactly what is sent.
add_executable(link_fake_distr link/fake_distr.cpp)
target_include_directories(link_fake_distr PRIVATE ${CMAKE_SOURCE_DIR}/link ${CMAKE_SOURCE_DIR}/engine/core)
set_target_properties(link_fake_distr PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
foreach(t link_test_linkmac link_test_indirect link_test_distr)
  if(TARGET ${t})
    add_dependencies(${t} OrvDistr OrvLinkMac OrvMacEngine link_fake_distr)
    if(TARGET OrvLibIndirect)
      add_dependencies(${t} OrvLibIndirect)
    endif()
    target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR}/link)
    target_compile_definitions(${t} PRIVATE ORV_FAKE_DISTR="$<TARGET_FILE:link_fake_distr>")
  endif()
endforeach()
