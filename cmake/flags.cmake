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
