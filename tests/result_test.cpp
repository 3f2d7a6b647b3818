// Error values: wrapping keeps the inner error and joins the texts with ": ".

#include "result.h"

#include <gtest/gtest.h>

namespace sorvan {
namespace {

// Checks that wrapping an error puts the new text in front while keeping the inner error and its
// kind, and that a result tests true with a value and false with an error.
TEST(ErrorTest, WrapJoinsTextsAndKeepsCause)
{
    error inner("HTTP 404");
    error outer = error::wrap("data/a.pak", inner);
    EXPECT_EQ(outer.text(), "data/a.pak: HTTP 404");
    ASSERT_NE(outer.cause(), nullptr);
    EXPECT_EQ(outer.cause()->text(), "HTTP 404");
    // A second wrap makes a chain of three; root() goes past the middle error to the innermost
    // one.
    error twice = error::wrap("서버 정보를 가져올 수 없습니다", outer);
    EXPECT_EQ(twice.text(), "서버 정보를 가져올 수 없습니다: data/a.pak: HTTP 404");
    EXPECT_EQ(twice.root().text(), "HTTP 404");
}

TEST(ErrorTest, WrappingKeepsTheKind)
{
    EXPECT_EQ(error("boom").kind(), errorKind::failure);
    error busy("lock: held elsewhere", errorKind::busy);
    EXPECT_EQ(error::wrap("update", busy).kind(), errorKind::busy);
    // The kind has to survive two wraps, not just one.
    EXPECT_EQ(error::wrap("a", error::wrap("b", busy)).kind(), errorKind::busy);
    EXPECT_EQ(error::wrap("update", error("boom")).kind(), errorKind::failure);
}

TEST(ResultTest, HoldsValueOrError)
{
    result<int> good(7);
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, 7);
    // A result that holds a value gives an empty status.
    EXPECT_FALSE(good.takeStatus());
    result<int> bad(error("boom"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.err().text(), "boom");
    EXPECT_EQ(bad.takeStatus()->text(), "boom");
}

} // namespace
} // namespace sorvan
