# brm_add_test(NAME name SOURCES ... LIBS ... [GUI] [THREADS] [WRAPPER cmd...] [LABELS ...]
#               [TIMEOUT s] [DEPENDS target...] [SCREEN WxHxD])
# A display-free test runs as it is; a GUI test runs under `xvfb-run -a`; WRAPPER
# puts a command in front (for example a private D-Bus session with a keyring);
# DEPENDS names the programs the test starts (build/brmclient, the trial server);
# SCREEN sizes the virtual display (1280x1024x24 unless told).
# THREADS marks a test whose code under test runs threads of its own (or starts a
# program that does): label "threads", the set that scripts/test runs under
# ThreadSanitizer.
find_program(XVFB_RUN xvfb-run)
function(brm_add_test)
  cmake_parse_arguments(T "GUI;THREADS" "NAME;TIMEOUT;SCREEN" "SOURCES;LIBS;WRAPPER;LABELS;DEPENDS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest Threads::Threads)
  if(T_DEPENDS)
    add_dependencies(${T_NAME} ${T_DEPENDS})
  endif()
  set(cmd $<TARGET_FILE:${T_NAME}>)
  set(labels ${T_LABELS})
  if(T_THREADS)
    list(APPEND labels threads)
  endif()
  if(T_GUI)
    # Each window test starts looking for a free display at a number of its own:
    # two `xvfb-run -a` started at once from the same number can both pick it, and
    # then one test runs on the other's server and loses it when that one ends.
    get_property(display GLOBAL PROPERTY BRM_NEXT_DISPLAY)
    if(NOT display)
      set(display 100)
    endif()
    math(EXPR next "${display} + 20")
    set_property(GLOBAL PROPERTY BRM_NEXT_DISPLAY ${next})
    # -noreset: by default the server starts afresh whenever its last client leaves,
    # and an end-to-end test, which holds no window of its own, leaves it without
    # clients between two starts of the program; a start that meets the server in
    # the middle of that fails with "Unable to initialize GTK+".
    if(NOT T_SCREEN)
      set(T_SCREEN 1280x1024x24)
    endif()
    set(cmd ${XVFB_RUN} -a -n ${display} -s "-screen 0 ${T_SCREEN} -noreset" ${cmd})
    list(APPEND labels gui)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_WRAPPER} ${cmd} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 900)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${labels}"
    ENVIRONMENT "BRM_SOURCE_DIR=${CMAKE_SOURCE_DIR};BRM_BUILD_DIR=${CMAKE_BINARY_DIR};NO_AT_BRIDGE=1;GSETTINGS_BACKEND=memory")
endfunction()
