/*
 * Checks that an interpreter starts and evaluates one expression.
 */
#include "tk/tk.h"
#include <gtest/gtest.h>
TEST(Tk, Smoke) {
  tk::Interp i;
  EXPECT_EQ(i.call({"expr", "1+2"}), "3");
}
