// Error values: wrapping keeps the inner error and its kind and joins the texts with ": ".

#include "base/result.h"
#include "base/log.h"

#include <gtest/gtest.h>

namespace sorvan {
namespace {

TEST(Error, WrapJoinsTextsAndKeepsCause)
{
    error inner("HTTP 404");
    error outer = error::wrap("data/a.pak", inner);
    EXPECT_EQ(outer.text(), "data/a.pak: HTTP 404");
    ASSERT_NE(outer.cause(), nullptr);
    EXPECT_EQ(outer.cause()->text(), "HTTP 404");
    error twice = error::wrap("서버 정보를 가져올 수 없습니다", outer);
    EXPECT_EQ(twice.text(), "서버 정보를 가져올 수 없습니다: data/a.pak: HTTP 404");
    EXPECT_EQ(twice.root().text(), "HTTP 404");
}

TEST(Error, WrappingKeepsTheKind)
{
    EXPECT_EQ(error("boom").kind(), errorKind::failure);
    error busy("lock: held elsewhere", errorKind::busy);
    EXPECT_EQ(error::wrap("update", busy).kind(), errorKind::busy);
    EXPECT_EQ(error::wrap("a", error::wrap("b", busy)).kind(), errorKind::busy);
    EXPECT_EQ(error::wrap("update", error("boom")).kind(), errorKind::failure);
}

// Whatever the kind, a plain wrap passes it on and a wrap that names one sets it on the outer
// error alone: the text is the same either way, and the cause keeps its own kind.
TEST(Error, AWrapThatNamesAKindSetsItOnTheOuterErrorOnly)
{
    const errorKind kinds[] = {errorKind::failure,        errorKind::busy,       errorKind::unreachable,
                               errorKind::httpStatus,     errorKind::malformed,  errorKind::badSignature,
                               errorKind::digestMismatch, errorKind::fileSystem, errorKind::noServerInfo};
    for (errorKind kind : kinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        const error inner("HTTP 404", kind);
        EXPECT_EQ(error::wrap("a", error::wrap("b", inner)).kind(), kind);
        const error named = error::wrap("step", inner, errorKind::noServerInfo);
        EXPECT_EQ(named.kind(), errorKind::noServerInfo);
        EXPECT_EQ(named.text(), error::wrap("step", inner).text());
        ASSERT_NE(named.cause(), nullptr);
        EXPECT_EQ(named.cause()->kind(), kind);
        EXPECT_EQ(error::wrap("outer", named).kind(), errorKind::noServerInfo);
    }
}

// The system's number travels with the error through every wrap, for the log; the log's wording
// names the outer kind, the inner one when it differs, and the number.
TEST(Error, TheSystemsCodeSurvivesWrappingAndReachesTheLog)
{
    const error inner("open C:\\Games\\lin.bin: Access is denied.", errorKind::fileSystem, 5);
    const error outer = error::wrap("data/lin.bin", error::wrap("download", inner), errorKind::noServerInfo);
    EXPECT_EQ(outer.systemCode(), 5L);
    EXPECT_EQ(error("no code").systemCode(), std::nullopt);
    EXPECT_EQ(logText("update pass", outer),
              "update pass: error noServerInfo (inside: fileSystem), code 5: "
              "data/lin.bin: download: open C:\\Games\\lin.bin: Access is denied.");
    EXPECT_EQ(logText("start", error("manifest 404", errorKind::httpStatus)), "start: error httpStatus: manifest 404");
}

TEST(Result, HoldsValueOrError)
{
    result<int> good(7);
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, 7);
    EXPECT_FALSE(good.takeStatus());
    result<int> bad(error("boom"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.err().text(), "boom");
    EXPECT_EQ(bad.takeStatus()->text(), "boom");
}

} // namespace
} // namespace sorvan
