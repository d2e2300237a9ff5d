# The Rust, Python, JavaScript and TypeScript grammars unpacked by scripts/bootstrap.sh,
# compiled from their parser sources. Defines tree_sitter::grammars.
set(_ts_root ${VEXDIG_THIRD_PARTY}/grammars)
set(_ts_sources)
foreach(_lang rust python javascript typescript)
  if(NOT EXISTS ${_ts_root}/${_lang}/src/parser.c)
    set(TreeSitterGrammars_FOUND FALSE)
    message(${TreeSitterGrammars_FIND_REQUIRED_ERROR} "grammar ${_lang} missing under ${_ts_root}: run scripts/bootstrap.sh first")
    return()
  endif()
  list(APPEND _ts_sources ${_ts_root}/${_lang}/src/parser.c ${_ts_root}/${_lang}/src/scanner.c)
endforeach()
set(TreeSitterGrammars_FOUND TRUE)
if(NOT TARGET tree_sitter::grammars)
  # Each grammar's scanner includes "tree_sitter/parser.h" from its own src folder.
  foreach(_lang rust python javascript typescript)
    add_library(tree_sitter_${_lang} OBJECT
      ${_ts_root}/${_lang}/src/parser.c ${_ts_root}/${_lang}/src/scanner.c)
    target_include_directories(tree_sitter_${_lang} PRIVATE ${_ts_root}/${_lang}/src)
    set_target_properties(tree_sitter_${_lang} PROPERTIES C_STANDARD 11 POSITION_INDEPENDENT_CODE ON)
    target_compile_options(tree_sitter_${_lang} PRIVATE -w)
  endforeach()
  add_library(tree_sitter_grammars STATIC
    $<TARGET_OBJECTS:tree_sitter_rust> $<TARGET_OBJECTS:tree_sitter_python>
    $<TARGET_OBJECTS:tree_sitter_javascript> $<TARGET_OBJECTS:tree_sitter_typescript>)
  set_target_properties(tree_sitter_grammars PROPERTIES LINKER_LANGUAGE C)
  add_library(tree_sitter::grammars ALIAS tree_sitter_grammars)
endif()
