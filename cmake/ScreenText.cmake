# ---- screen text: text screens' cells, the cell-glyph matcher and Tesseract ----
# A layer beside the devices: it reads the text cells the video layer publishes.
corvane_layer(screentext corvane_video ${CMAKE_DL_LIBS})
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(TESSERACT IMPORTED_TARGET tesseract)
endif()
if(TESSERACT_FOUND)
  # A module loaded on first use (screentext/TextOcr.cpp), from the folder of the binary that
  # uses it; outside the layer, whose sources are all globbed into its static library.
  add_library(corvaneocr MODULE ${CMAKE_SOURCE_DIR}/src/ocr/TesseractModule.cpp)
  target_include_directories(corvaneocr PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/src/screentext)
  target_link_libraries(corvaneocr PRIVATE PkgConfig::TESSERACT)
  set_target_properties(corvaneocr PROPERTIES PREFIX "lib" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  add_dependencies(corvane_screentext corvaneocr)
  # Beside the JNI library, where the loader looks for it.
  install(TARGETS corvaneocr LIBRARY DESTINATION lib/corvane)
else()
  message(STATUS "Tesseract not found: graphic screens are read by the glyph matcher only")
endif()

# The simulator's set-up scene is part of its screen.
target_sources(bmcsim_scene PRIVATE ${CMAKE_SOURCE_DIR}/tools/bmcsim/SetupScene.cpp)

foreach(t corvaneconsole test_lockkeys test_natives)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE corvane_screentext)
  endif()
endforeach()

corvane_test_dir(test_screentext tests/screentext corvane_screentext bmcsim_scene)

if(CORVANE_BENCH)
  foreach(b screentext_bench)
    if(TARGET ${b})
      target_link_libraries(${b} PRIVATE corvane_screentext bmcsim_scene)
    endif()
  endforeach()
endif()

if(CORVANE_FUZZ AND TARGET screentext_fuzz)
  target_link_libraries(screentext_fuzz PRIVATE corvane_screentext)
endif()
