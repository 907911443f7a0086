# The plot helpers; the pictures are read back by ImageMagick's identify as well.
lsg_add_test(plots_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/plots_test.cpp LIBS lsg_plots WORK_DIR plots_work)
