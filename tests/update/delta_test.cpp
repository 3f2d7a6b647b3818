// Delta downloads against a local HTTP server: every answer to a request for several ranges ends
// in the right file with the bytes it should cost, and a part, whether a delta or a whole download
// left it, is continued and never thrown away.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/install_layout.h"
#include "platform/platform.h"
#include "update/blockmap.h"
#include "update/delta.h"
#include "update/download.h"
#include "update/partrecord.h"
#include "update/sha256.h"
#include "testserver.h"
#include "updatefixture.h"

namespace sorvan {
namespace {

using test::contentOf;
using test::exists;
using test::httpTestServer;
using test::rangedFile;
using test::testRequest;
using test::testResponse;
using test::writeFile;
using way = rangedFile::way;

constexpr std::uint32_t block = 4096;

// Bytes without repeats, so that every block of a file is its own.
std::string noise(std::size_t size, unsigned seed)
{
    std::string s(size, '\0');
    std::mt19937 rng(seed);
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

// An old copy and the new file: three stretches rewritten and 5,000 bytes inserted.
struct versions {
    std::string old = noise(600 * block + 123, 21);
    std::string fresh;
    std::string map;
    versions() : fresh(old)
    {
        for (std::size_t at : {std::size_t(10 * block + 5), std::size_t(200 * block), std::size_t(450 * block + 999)})
            fresh.replace(at, 3000, noise(3000, static_cast<unsigned>(at)));
        fresh.insert(300 * block + 17, noise(5000, 99));
        map = encodeBlockMap(mapOf(fresh, block));
    }
};

// The first byte each request for the file asked for ("" when it asked for the whole file), and
// the bytes its answers carried.
struct asked {
    std::vector<std::string> ranges;
    std::vector<std::uint64_t> firstBytes;
};
asked rangesAsked(const httpTestServer& server)
{
    asked out;
    for (const testRequest& r : server.requests()) {
        if (r.target != "/big.pak")
            continue;
        const std::string range = r.header("Range");
        out.ranges.push_back(range);
        if (!range.empty())
            out.firstBytes.push_back(std::stoull(range.substr(range.find('=') + 1)));
    }
    return out;
}

class DeltaDownload : public ::testing::Test {
protected:
    versions v_;
    test::scratchFolder dir_{"delta"};
    httpTestServer server_;
    std::string target_ = dir_ / "big.pak";

    void serve(rangedFile file)
    {
        server_.serve("/big.pak", [file](const testRequest& r) { return file.answer(r); });
        server_.serve("/big.map", testResponse{200, v_.map});
    }
    rangedFile served(way how, std::size_t cutAfter = std::string::npos) const
    {
        rangedFile f{v_.fresh};
        f.how = how;
        f.cutAfter = cutAfter;
        return f;
    }
    downloadOptions options() const
    {
        downloadOptions o;
        o.listedSize = static_cast<std::int64_t>(v_.fresh.size());
        return o;
    }
    status delta(deltaOutcome& outcome, const downloadOptions& o)
    {
        return deltaDownload(server_.url("/big.pak"), server_.url("/big.map"), sha256Hex(v_.map), target_,
                             sha256Hex(v_.fresh), o, {}, outcome);
    }
    status delta(deltaOutcome& outcome) { return delta(outcome, options()); }
    status whole() { return downloadFile(server_.url("/big.pak"), target_, sha256Hex(v_.fresh), options()); }
    std::uint64_t partSize() const
    {
        auto st = platform::statPath(target_ + installLayout::partSuffix);
        return st ? st->size : 0;
    }
};

TEST_F(DeltaDownload, EveryAnswerToSeveralRangesEndsInTheRightFile)
{
    // The stretches the old copy lacks: the three rewritten, the insertion with what it shifted
    // out of block alignment, and the short last block.
    struct answerCase {
        const char* name;
        way how;
        bool whole;           // the answer is taken as the whole download
        std::size_t requests; // for the file
        bool oneAtATime;      // several ranges were asked one per request
    };
    const answerCase table[] = {
        {"multipart/byteranges", way::byTheBook, false, 1, false},
        {"416 to several ranges (Varnish)", way::refusesSeveral, false, 0, true},
        {"a single range where several were asked", way::oneRangeForSeveral, false, 0, true},
        {"200 and the whole file (nginx's cache while it fills)", way::wholeForSeveral, true, 1, false},
    };
    deltaOutcome book;
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        writeFile(target_, v_.old);
        serve(served(c.how));
        const std::size_t before = server_.requests().size();
        deltaOutcome d;
        status st = delta(d);
        ASSERT_FALSE(st) << st->text();
        EXPECT_EQ(contentOf(target_), v_.fresh);
        EXPECT_FALSE(exists(target_ + installLayout::partSuffix));
        EXPECT_FALSE(exists(target_ + installLayout::resumeSuffix));
        EXPECT_EQ(d.wholeInstead, c.whole);
        EXPECT_EQ(d.oneRangeAtATime, c.oneAtATime);
        std::size_t requests = 0;
        for (std::size_t k = before; k < server_.requests().size(); ++k)
            requests += server_.requests()[k].target == "/big.pak";
        if (c.how == way::byTheBook) {
            book = d;
            EXPECT_LT(d.fetched, 12u * block) << "the changed stretches, not the file";
            EXPECT_EQ(d.reused + d.fetched, v_.fresh.size());
        } else if (c.oneAtATime) {
            // The refused request, then each stretch on its own: the same bytes as one multipart answer.
            EXPECT_EQ(d.fetched, book.fetched);
            EXPECT_EQ(d.reused, book.reused);
            EXPECT_GT(requests, 2u);
            EXPECT_EQ(d.ranges, requests);
        }
        if (c.whole) {
            EXPECT_EQ(d.fetched, v_.fresh.size()) << "the whole file once, never asked for again";
        }
        if (c.requests) {
            EXPECT_EQ(requests, c.requests);
        }
    }
}

TEST_F(DeltaDownload, ADeltaCutShortLeavesItsPartToBeContinued)
{
    writeFile(target_, v_.old);
    // The line drops in the middle of the multipart answer.
    serve(served(way::byTheBook, 6000));
    deltaOutcome d;
    status st = delta(d);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->kind(), errorKind::unreachable) << st->text();
    EXPECT_EQ(contentOf(target_), v_.old) << "the old copy stays whole";
    const std::uint64_t kept = partSize();
    EXPECT_GT(kept, 10u * block) << "what was assembled before the cut";
    auto record = readPartRecord(target_ + installLayout::resumeSuffix);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->sha256, sha256Hex(v_.fresh));
    EXPECT_EQ(record->validator, "\"v1\"");

    // A whole download goes on from there: it asks only for the rest.
    serve(served(way::byTheBook));
    const std::size_t before = rangesAsked(server_).ranges.size();
    st = whole();
    ASSERT_FALSE(st) << st->text();
    EXPECT_EQ(contentOf(target_), v_.fresh);
    const asked a = rangesAsked(server_);
    ASSERT_EQ(a.ranges.size(), before + 1);
    EXPECT_EQ(a.ranges.back(), "bytes=" + std::to_string(kept) + "-");
}

TEST_F(DeltaDownload, APartAWholeDownloadLeftIsContinuedNeverThrownAway)
{
    const std::uint64_t cut = 2000000;
    struct laterCase {
        const char* name;
        way how;
        bool deltaEnds; // whether the delta itself puts the file in place
    };
    const laterCase table[] = {
        {"ranges by the book", way::byTheBook, true},
        {"416 to several ranges", way::refusesSeveral, true},
        {"a 206 of other ranges than asked", way::startsElsewhere, false},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        writeFile(target_, v_.old);
        platform::removeEntry(target_ + installLayout::partSuffix);
        platform::removeEntry(target_ + installLayout::resumeSuffix);
        // A download of the whole file cut short: its part and record stay.
        serve(served(way::byTheBook, cut));
        ASSERT_TRUE(whole());
        ASSERT_EQ(partSize(), cut);
        const std::size_t before = rangesAsked(server_).firstBytes.size();

        serve(served(c.how));
        deltaOutcome d;
        status st = delta(d);
        EXPECT_EQ(bool(st), !c.deltaEnds) << (st ? st->text() : "");
        if (c.deltaEnds) {
            EXPECT_EQ(d.resumedFrom, static_cast<std::int64_t>(cut));
            EXPECT_EQ(d.reused + d.fetched, v_.fresh.size() - cut);
        } else {
            // The delta failed: the part is still there, no shorter, for the whole download.
            EXPECT_GE(partSize(), cut);
            ASSERT_FALSE(whole());
        }
        EXPECT_EQ(contentOf(target_), v_.fresh);
        // No request asked again for a byte the part already held.
        const asked a = rangesAsked(server_);
        for (std::size_t k = before; k < a.firstBytes.size(); ++k)
            EXPECT_GE(a.firstBytes[k], cut);
    }
}

TEST_F(DeltaDownload, AMapPastWhatTheToolWritesOrATrickleEnds)
{
    writeFile(target_, v_.old);
    serve(served(way::byTheBook));
    // An endless map: bounded by what a map of this length can be, not by memory.
    testResponse endless{200, {}};
    endless.stream = [](std::size_t, std::string& piece) {
        piece.assign(64 * 1024, 'm');
        return true;
    };
    server_.serve("/big.map", endless);
    deltaOutcome d;
    status st = delta(d);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->kind(), errorKind::malformed);
    EXPECT_NE(st->text().find("block map: larger than " + std::to_string(largestMapFor(v_.fresh.size()))),
              std::string::npos)
        << st->text();
    EXPECT_FALSE(exists(target_ + installLayout::partSuffix));
    // Whatever length a manifest lists, a map is held to the absolute cap.
    EXPECT_EQ(largestMapFor(std::uint64_t(1) << 40), largestMapBytes);

    // A map that trickles in: the slow-line rule of a download ends it.
    testResponse trickle{200, {}};
    trickle.stream = [](std::size_t i, std::string& piece) {
        if (i > 200)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        piece = "m";
        return true;
    };
    server_.serve("/big.map", trickle);
    downloadOptions slow = options();
    slow.limits.slowBytes = 1000;
    slow.limits.slowWindow = std::chrono::milliseconds(300);
    st = delta(d, slow);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->kind(), errorKind::unreachable) << st->text();
    EXPECT_NE(st->text().find("fewer than 1000 bytes received"), std::string::npos) << st->text();
}

} // namespace
} // namespace sorvan
