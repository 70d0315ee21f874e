target_sources(tavrin_base PRIVATE build_info.cc)
tavrin_add_test(NAME build_info_test SOURCES build_info_test.cc LIBS tavrin_base LABELS base)
