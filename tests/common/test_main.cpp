// The main of every test program: GoogleTest with the guards of tests/common/test_guards.h.
#include <gtest/gtest.h>

#include "common/test_guards.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    bxtest::InstallTestGuards();
    return RUN_ALL_TESTS();
}
