# Compile flags that single modules need. Floating-point modules must keep
# IEEE semantics exactly: no contraction into fused multiply-add, no fast-math.
file(GLOB _fp_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/core/cpu_fpu*.cpp
     ${CMAKE_SOURCE_DIR}/video/geo_*.cpp)
if(_fp_sources)
  set_source_files_properties(${_fp_sources} PROPERTIES COMPILE_OPTIONS "-ffp-contract=off;-fno-fast-math")
endif()
