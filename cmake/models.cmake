# The kit's module libraries, one row each and one row per library:
#   code  folder  prefix  library  demo
# code: the model code the module reports ("-" for a library of no one model);
# folder: modules/<folder>/ holds the library (its CMakeLists.txt defines it), demos/<folder>/ the demo
#         program, and the simulated model is sim/models/<folder><code>.cpp;
# prefix: the C functions' prefix, exported from the library; demo: the demo program ("-": none).
# A library row comes after the rows of the libraries it links. The build, the Makefile
# (`make demo`) and demos/run-demo.sh read this table; cmake/model-rows.sh prints its rows.
set(TARVIX_MODEL_ROWS
  "7373 tc  TC  Tarvix7373r Vek7373"
  "7362 ai  AI  Tarvix7362r Vek7362"
  "7341 rtd RTD Tarvix7341r Vek7341"
  "7319 ao  AO  Tarvix7319r Vek7319"
  "7386 dio DIO Tarvix7386r Vek7386"
  "-    catalog MOD TarvixModr  -"
)

# Derived lists: TARVIX_MODEL_CODES, TARVIX_MODEL_FOLDERS, TARVIX_MODEL_LIBRARIES (rows with a code),
# TARVIX_MODULE_FOLDERS, TARVIX_MODULE_LIBRARIES, TARVIX_MODULE_PREFIXES (every row),
# TARVIX_DEMO_FOLDERS, TARVIX_DEMO_PROGRAMS (rows with a demo).
foreach(list CODES FOLDERS LIBRARIES)
  set(TARVIX_MODEL_${list})
endforeach()
foreach(list FOLDERS LIBRARIES PREFIXES)
  set(TARVIX_MODULE_${list})
endforeach()
set(TARVIX_DEMO_FOLDERS)
set(TARVIX_DEMO_PROGRAMS)
foreach(row IN LISTS TARVIX_MODEL_ROWS)
  separate_arguments(fields UNIX_COMMAND "${row}")
  list(LENGTH fields count)
  if(NOT count EQUAL 5)
    message(FATAL_ERROR "cmake/models.cmake: a row has code, folder, prefix, library, demo: '${row}'")
  endif()
  list(GET fields 0 code)
  list(GET fields 1 folder)
  list(GET fields 2 prefix)
  list(GET fields 3 library)
  list(GET fields 4 demo)
  list(APPEND TARVIX_MODULE_FOLDERS ${folder})
  list(APPEND TARVIX_MODULE_LIBRARIES ${library})
  list(APPEND TARVIX_MODULE_PREFIXES ${prefix})
  if(NOT code STREQUAL "-")
    list(APPEND TARVIX_MODEL_CODES ${code})
    list(APPEND TARVIX_MODEL_FOLDERS ${folder})
    list(APPEND TARVIX_MODEL_LIBRARIES ${library})
  endif()
  if(NOT demo STREQUAL "-")
    list(APPEND TARVIX_DEMO_FOLDERS ${folder})
    list(APPEND TARVIX_DEMO_PROGRAMS ${demo})
  endif()
endforeach()
