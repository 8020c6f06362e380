# Compile flags that single modules need. Floating-point modules must keep
# IEEE semantics exactly: no contraction into fused multiply-add, no fast-math.
file(GLOB _fp_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/core/cpu_fpu*.cpp)
if(_fp_sources)
  set_source_files_properties(${_fp_sources} PROPERTIES COMPILE_OPTIONS "-ffp-contract=off;-fno-fast-math")
endif()
# The geometry keeps single-precision IEEE results too; it never reads errno.
file(GLOB _geo_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/video/geo_*.cpp)
if(_geo_sources)
  set_source_files_properties(${_geo_sources} PROPERTIES COMPILE_OPTIONS "-ffp-contract=off;-fno-fast-math;-fno-math-errno")
endif()
# The software rasteriser's drawing loops are the hottest code of the picture:
# built with -O3 (outside debug builds), which schedules their lane templates
# with fewer moves and spills than -O2. The picture does not change.
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  set_source_files_properties(${CMAKE_SOURCE_DIR}/video/rast_triangle.cpp ${CMAKE_SOURCE_DIR}/video/rast_frame.cpp
                              ${CMAKE_SOURCE_DIR}/video/rast_layer.cpp PROPERTIES COMPILE_OPTIONS "-O3")
endif()
