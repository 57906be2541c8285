# The hardening Debian builds its packages with: checked string and memory
# functions where the compiler knows the sizes (needs optimisation, and is
# left to the sanitizers in their builds), and a read-only relocation table
# bound at start-up.
option(PEL_HARDEN "Build with _FORTIFY_SOURCE and full RELRO" ON)
if(PEL_HARDEN AND NOT PEL_SANITIZE AND NOT PEL_BUILD_FUZZ)
  set(optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
  add_compile_options($<${optimised}:-U_FORTIFY_SOURCE> $<${optimised}:-D_FORTIFY_SOURCE=2>)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
