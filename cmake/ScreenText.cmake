# ---- screen text: text screens' cells, the cell-glyph matcher and Tesseract ----
file(GLOB SCREENTEXT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/screentext/*.cpp)
add_library(corvane_text STATIC ${SCREENTEXT_SOURCES})
target_include_directories(corvane_text PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/src/screentext)
target_link_libraries(corvane_text PUBLIC corvane_core ${CMAKE_DL_LIBS})
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(TESSERACT IMPORTED_TARGET tesseract)
endif()
if(TESSERACT_FOUND)
  target_link_libraries(corvane_text PRIVATE PkgConfig::TESSERACT)
  target_compile_definitions(corvane_text PRIVATE CORVANE_TESSERACT)
else()
  message(STATUS "Tesseract not found: graphic screens are read by the glyph matcher only")
endif()

# The simulator's set-up scene is part of its screen.
target_sources(bmcsim_scene PRIVATE ${CMAKE_SOURCE_DIR}/tools/bmcsim/SetupScene.cpp)

foreach(t corvaneconsole test_lockkeys test_natives)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE corvane_text)
  endif()
endforeach()

corvane_test_dir(test_screentext tests/screentext corvane_text bmcsim_scene)

if(CORVANE_BENCH)
  foreach(b screentext_bench)
    if(TARGET ${b})
      target_link_libraries(${b} PRIVATE corvane_text bmcsim_scene)
    endif()
  endforeach()
endif()

if(CORVANE_FUZZ AND TARGET screentext_fuzz)
  target_link_libraries(screentext_fuzz PRIVATE corvane_text)
endif()
