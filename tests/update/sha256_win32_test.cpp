// Tests of SHA-256 through CNG.

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "update/sha256.h"

namespace sorvan::platform {
namespace {

// Checks the one-shot helper on an empty and a three-byte input, then feeds the incremental state
// a million bytes in 1000-byte pieces, which are not whole 64-byte blocks, so partial blocks must
// carry over between calls.
TEST(Win32Sha256, CngDigestsMatchKnownValuesAcrossPieces)
{
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    sha256State s;
    const std::string piece(1000, 'a');
    for (int i = 0; i < 1000; ++i)
        s.update(piece.data(), piece.size());
    EXPECT_EQ(hexDigest(s.finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

} // namespace
} // namespace sorvan::platform
