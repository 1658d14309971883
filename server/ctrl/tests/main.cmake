# The pure functions of ozk.ctrl's start-up (the program itself is driven by the test bed).
ozk_gtest(main_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/main_test.cpp
          LIBS ctrlcore svc extinit regparm ledger qvusec ozk qvulang437 spindle)
