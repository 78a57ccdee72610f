#include <gtest/gtest.h>
#include "XError.h"
TEST(XError, CarriesCode) { XError e("X", "int32 a", 3, nullptr); EXPECT_EQ(3, e.ContextInt32("int32 a")); }
