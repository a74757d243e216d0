# Included by a ThreadSanitizer build (KM_TSAN) after the sanitizer flags are set: every target
# made after it links km_tsan, so every program carries what ThreadSanitizer needs to be
# believed here: the hooks that show it Qt's event queue (tools/tsan/qtqueueorder.cpp), child
# processes started as plain forks (tools/tsan/vforkasfork.cpp), and its options and the
# suppressions for races wholly inside the libraries that are not built for it
# (tools/tsan/suppressions.txt, compiled in). Nothing to set in the environment: a test, a
# tour's player and a hand run all get them.
set(km_tsan_dir ${PROJECT_SOURCE_DIR}/tools/tsan)
file(READ ${km_tsan_dir}/suppressions.txt KM_TSAN_SUPPRESSIONS)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${km_tsan_dir}/suppressions.txt)
configure_file(${km_tsan_dir}/tsandefaults.cpp.in ${CMAKE_BINARY_DIR}/generated/tsandefaults.cpp @ONLY)

add_library(km_tsan OBJECT ${km_tsan_dir}/qtqueueorder.cpp ${km_tsan_dir}/vforkasfork.cpp
  ${CMAKE_BINARY_DIR}/generated/tsandefaults.cpp)
target_link_libraries(km_tsan PUBLIC Qt6::Core ${CMAKE_DL_LIBS})
# The libraries reach these through the dynamic linker, so the program must offer them.
target_link_options(km_tsan INTERFACE
  LINKER:--export-dynamic-symbol=g_main_context_wakeup
  LINKER:--export-dynamic-symbol=clone
  LINKER:--export-dynamic-symbol=__tsan_default_options
  LINKER:--export-dynamic-symbol=__tsan_default_suppressions)
link_libraries(km_tsan)
