# Links with mold when it is installed, else with lld, else with the compiler's default linker:
# linking the many test programs is a large share of a build on few cores.
option(VEXDIG_FAST_LINKER "Link with mold or lld when installed" ON)
if(VEXDIG_FAST_LINKER)
  find_program(VEXDIG_MOLD_PROGRAM mold)
  find_program(VEXDIG_LLD_PROGRAM ld.lld)
  if(VEXDIG_MOLD_PROGRAM)
    add_link_options(-fuse-ld=mold)
  elseif(VEXDIG_LLD_PROGRAM)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
