# Compiler flags shared by every target of the project.
add_library(project_options INTERFACE)
target_compile_options(project_options INTERFACE -Wall -Wextra -Wpedantic)
if(VR_WERROR)
  target_compile_options(project_options INTERFACE -Werror)
endif()
if(VR_SANITIZE)
  target_compile_options(project_options INTERFACE -fsanitize=${VR_SANITIZE} -fno-omit-frame-pointer
                                                   -fno-sanitize-recover=undefined)
  target_link_options(project_options INTERFACE -fsanitize=${VR_SANITIZE})
endif()
# Fuzzing: every library gets coverage instrumentation; the fuzz programs themselves link
# the fuzzer driver (tests/fuzz). Needs clang.
if(VR_BUILD_FUZZ)
  target_compile_options(project_options INTERFACE -fsanitize=fuzzer-no-link)
endif()
