// The index of verified files: its text form, what it vouches for, and update passes over an
// installation changed behind its back. Runs on Linux and under Wine.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/install_layout.h"
#include "base/texts.h"
#include "game/start.h"
#include "platform/platform.h"
#include "update/fileindex.h"
#include "update/patch.h"
#include "update/sha256.h"
#include "update/updatelock.h"
#include "childprocess.h"
#include "testserver.h"
#include "updatefixture.h"

namespace sorvan {
namespace {

using namespace std::chrono_literals;
using test::contentOf;
using test::entryFor;
using test::httpTestServer;
using test::writeFile;
namespace fs = std::filesystem;

std::string body(std::size_t size, unsigned seed)
{
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 2654435761u + seed) >> 13);
    return s;
}

const std::string digestA(64, 'a');

// ---- The text form ---------------------------------------------------------------------------

verifiedIndex sampleIndex()
{
    verifiedIndex index;
    index.writtenAt = 1800000000000000000;
    index.volume = 65024;
    index.granularity = 4000000;
    index.entries["data/a b.pak"] =
        indexEntry{{12, 1700000000123456789, 1700000000123456790, 65024, 0, 77}, digestA, false};
    index.entries["linbin.exe"] = indexEntry{{0, -5, 3, 65024, 9, 78}, std::string(64, 'f'), true};
    return index;
}

TEST(VerifiedIndexText, RoundTrips)
{
    const verifiedIndex index = sampleIndex();
    auto back = parseVerifiedIndex(formatVerifiedIndex(index));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->writtenAt, index.writtenAt);
    EXPECT_EQ(back->volume, index.volume);
    EXPECT_EQ(back->granularity, index.granularity);
    EXPECT_EQ(back->entries, index.entries);
}

// Whatever is wrong with the bytes, the index is not taken: the pass then hashes everything.
TEST(VerifiedIndexText, AnythingButAWholeIndexOfThisFormatIsRefused)
{
    const std::string good = formatVerifiedIndex(sampleIndex());
    // A body changed, with its end line made to match again: read as the format says.
    auto resealed = [](std::string text) {
        text = text.substr(0, text.rfind("end "));
        return text + "end " + sha256Hex(text) + "\n";
    };
    struct badCase {
        const char* name;
        std::string text;
    };
    std::string flipped = good;
    flipped[good.find("data/a b") + 2] ^= 0x20;
    const badCase table[] = {
        {"empty", ""},
        {"truncated in the middle", good.substr(0, good.size() / 2)},
        {"truncated by one byte", good.substr(0, good.size() - 1)},
        {"end line missing", good.substr(0, good.rfind("end "))},
        {"a byte flipped", flipped},
        {"trailing bytes", good + "x"},
        {"future format", resealed("sorvan-index 2" + good.substr(good.find('\n')))},
        {"format zero", resealed("sorvan-index 0" + good.substr(good.find('\n')))},
        {"not an index", resealed("hello\n")},
        {"count wrong", resealed(std::string(good).replace(good.find("entries 2"), 9, "entries 3"))},
        {"bad flag", resealed(std::string(good).replace(good.find(" c "), 3, " x "))},
        {"short digest", resealed(std::string(good).replace(good.find(digestA), 64, "abc"))},
        {"a path twice", resealed(std::string(good).replace(good.find("linbin.exe"), 10, "data/a b.pak"))},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(parseVerifiedIndex(c.text));
    }
}

// ---- What an entry vouches for -----------------------------------------------------------------

TEST(VerifiedIndexTrust, OnlyTheSameKeyOlderThanTheRacyWindow)
{
    verifiedIndex index;
    index.writtenAt = 1000000000000;
    index.granularity = 10;
    const platform::statKey key{100, 1000000000000 - 1000, 1000000000000 - 1000, 1, 0, 7};
    struct trustCase {
        const char* name;
        std::function<void(indexEntry&, platform::statKey&, std::int64_t&)> change;
        bool vouches;
    };
    const trustCase table[] = {
        {"same key, old", [](indexEntry&, platform::statKey&, std::int64_t&) {}, true},
        {"smudged", [](indexEntry& e, platform::statKey&, std::int64_t&) { e.smudged = true; }, false},
        {"size", [](indexEntry&, platform::statKey& k, std::int64_t&) { ++k.size; }, false},
        {"mtime", [](indexEntry&, platform::statKey& k, std::int64_t&) { ++k.modified; }, false},
        {"ctime", [](indexEntry&, platform::statKey& k, std::int64_t&) { ++k.changed; }, false},
        {"inode", [](indexEntry&, platform::statKey& k, std::int64_t&) { ++k.idLow; }, false},
        {"file id high", [](indexEntry&, platform::statKey& k, std::int64_t&) { ++k.idHigh; }, false},
        {"volume", [](indexEntry&, platform::statKey& k, std::int64_t&) { ++k.volume; }, false},
        {"mtime inside the index's window",
         [](indexEntry& e, platform::statKey& k, std::int64_t&) { e.key.modified = k.modified = 1000000000000 - 10; },
         false},
        {"mtime just before the window",
         [](indexEntry& e, platform::statKey& k, std::int64_t&) { e.key.modified = k.modified = 1000000000000 - 11; },
         true},
        {"mtime after the index",
         [](indexEntry& e, platform::statKey& k, std::int64_t&) { e.key.modified = k.modified = 1000000000000 + 5; },
         false},
        {"a coarser volume now (2 s)", [](indexEntry&, platform::statKey&, std::int64_t& g) { g = 2000000000; }, false},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        indexEntry entry{key, digestA, false};
        platform::statKey now = key;
        std::int64_t granularity = 1;
        c.change(entry, now, granularity);
        EXPECT_EQ(indexVouches(index, entry, now, granularity), c.vouches);
    }
}

// File systems that stamp whole seconds (ext4 with 128-byte inodes, ext3, HFS+, FAT through FUSE)
// say so nowhere but in the times they stamp. A file recorded at second S, with the index written
// half a second later and the file rewritten at the same size within S, keeps its whole key: its
// time's own step must keep it racy, when it is recorded and when the index is read.
TEST(VerifiedIndexTrust, AFileTimeOnAWholeSecondIsRacyForThatSecond)
{
    constexpr std::int64_t second = 1000000000, S = 1700000001 * second; // an odd second
    constexpr std::int64_t tick = 4000000;                               // the clock's: 4 ms
    struct stepCase {
        const char* name;
        std::int64_t modified, changed, writtenAt;
        bool vouches;
    };
    const stepCase table[] = {
        {"whole seconds, index half a second later", S, S, S + second / 2, false},
        {"whole seconds, index past the next second", S, S, S + second + second / 5, true},
        {"an even second (2 s steps, FAT through FUSE)", S + second, S + second, S + 2 * second + second / 2, false},
        {"an even second, index past its two seconds", S + second, S + second, S + 3 * second + second / 5, true},
        {"10 ms steps (exFAT through FUSE)", S + 370000000, S + 370000000, S + 375000000, false},
        {"nanoseconds, index half a second later", S + 123456789, S + 123456789, S + second / 2, true},
        {"nanoseconds within the clock's tick", S + 497000001, S + 497000001, S + second / 2, false},
        {"only the change time on a whole second", S - 86400 * second + 1, S, S + second / 2, false},
        {"an old whole-second mtime (unpacked from an archive)", S - 86400 * second, S + 1234567, S + second / 2, true},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        const platform::statKey key{1000, c.modified, c.changed, 1, 0, 7};
        EXPECT_EQ(isRacy(key, c.writtenAt, tick), !c.vouches) << "when recorded";
        verifiedIndex index;
        index.writtenAt = c.writtenAt;
        index.granularity = tick; // as a launcher that took the file system for a fine one wrote it
        EXPECT_EQ(indexVouches(index, indexEntry{key, digestA, false}, key, tick), c.vouches) << "when read";
    }
    EXPECT_EQ(timeStampStep(-3 * second), second);
    EXPECT_EQ(timeStampStep(S + 1), 0);
}

// ---- Passes over an installation changed behind the index's back --------------------------------

class IndexedPass : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < 6; ++i) {
            const std::string p = (i % 2 ? "data/f" : "f") + std::to_string(i) + ".pak";
            bodies_[p] = body(1000 + 7919 * i, static_cast<unsigned>(i));
            files_.push_back(entryFor(p, bodies_[p]));
        }
        test::publish(server_, files_, bodies_);
        for (const auto& [p, b] : bodies_)
            writeFile(local(p), b);
        // Old enough that no entry is racy.
        for (const auto& [p, b] : bodies_)
            fs::last_write_time(test::u8path(local(p)), fs::file_time_type::clock::now() - 1h);
        // Setting the time moved the change time to now: past its racy window too.
        std::this_thread::sleep_for(100ms);
    }

    std::string local(const std::string& rel) const { return dir_ / ("inst/" + rel); }
    std::string folder() const { return dir_ / "inst"; }

    passFacts pass(bool full = false)
    {
        passFacts facts;
        passContext context;
        context.fullCheck = full;
        context.facts = &facts;
        status st = applyPatches(server_.url("/patch"), folder(), {}, context);
        EXPECT_FALSE(st) << st->text();
        return facts;
    }

    void expectRightFiles()
    {
        for (const auto& [p, b] : bodies_)
            EXPECT_TRUE(contentOf(local(p)) == b) << p;
    }

    std::optional<verifiedIndex> readIndex() const
    {
        auto text = contentOf(verifiedIndexPath(folder()));
        return text ? parseVerifiedIndex(*text) : std::nullopt;
    }

    // Puts `index` in place as the launcher would have written it, its end line correct.
    void writeIndex(const verifiedIndex& index) const
    {
        writeFile(verifiedIndexPath(folder()), formatVerifiedIndex(index));
    }

    test::scratchFolder dir_{"fileindex"};
    httpTestServer server_;
    std::vector<patchFile> files_;
    std::map<std::string, std::string> bodies_;
};

TEST_F(IndexedPass, ASecondPassOnAnUnchangedFolderReadsNothing)
{
    passFacts first = pass();
    EXPECT_EQ(first.hashed, files_.size());
    EXPECT_TRUE(first.indexWritten);
    auto index = readIndex();
    ASSERT_TRUE(index);
    EXPECT_EQ(index->entries.size(), files_.size());
    for (const auto& [p, e] : index->entries) {
        EXPECT_FALSE(e.smudged) << p;
        EXPECT_EQ(e.sha256, sha256Hex(bodies_.at(p)));
    }
    passFacts second = pass();
    EXPECT_EQ(second.hashed, 0u);
    EXPECT_EQ(second.fromIndex, files_.size());
    EXPECT_EQ(second.bytesHashed, 0u);
    EXPECT_FALSE(second.indexWritten) << "nothing changed: the index stays as it was";
    expectRightFiles();
}

// The index holds what the manifest lists: a file the next manifest drops leaves it, though every
// file that stays is taken from it unread.
TEST_F(IndexedPass, AFileNoLongerListedLeavesTheIndex)
{
    pass();
    const std::string dropped = files_.back().Path;
    files_.pop_back();
    test::publish(server_, files_, bodies_);
    passFacts second = pass();
    EXPECT_EQ(second.fromIndex, files_.size());
    EXPECT_EQ(second.hashed, 0u);
    EXPECT_TRUE(second.indexWritten);
    auto index = readIndex();
    ASSERT_TRUE(index);
    EXPECT_EQ(index->entries.size(), files_.size());
    EXPECT_EQ(index->entries.count(dropped), 0u);
    EXPECT_FALSE(pass().indexWritten);
}
// Each change reaches the disk through the file system: the key moves, and the file is read again
// and repaired.
TEST_F(IndexedPass, ChangesTheKeySeesAreReadAgainAndRepaired)
{
    struct changeCase {
        const char* name;
        std::function<void(const std::string&)> change;
    };
    const changeCase table[] = {
        {"a byte flipped in place, modification time put back",
         [](const std::string& path) {
             const auto when = fs::last_write_time(test::u8path(path));
             std::string now = *contentOf(path);
             now[now.size() / 2] ^= 1;
             std::this_thread::sleep_for(20ms); // past a tick of the clock that stamps change times
             writeFile(path, now);
             fs::last_write_time(test::u8path(path), when);
         }},
        {"a same-size file renamed over it, its times copied",
         [](const std::string& path) {
             std::string now = *contentOf(path);
             now[0] ^= 1;
             writeFile(path + ".new", now);
             fs::last_write_time(test::u8path(path + ".new"), fs::last_write_time(test::u8path(path)));
             fs::rename(test::u8path(path + ".new"), test::u8path(path));
         }},
        {"truncated", [](const std::string& path) { fs::resize_file(test::u8path(path), 10); }},
        {"removed", [](const std::string& path) { fs::remove(test::u8path(path)); }},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        // Past the racy window of the file the last case repaired: the pass after it records it
        // for good (on an idle machine the passes follow each other within one tick of the clock).
        std::this_thread::sleep_for(50ms);
        pass();
        ASSERT_EQ(pass().fromIndex, files_.size());
        c.change(local("data/f3.pak"));
        passFacts after = pass();
        EXPECT_EQ(after.hashed, 1u);
        EXPECT_EQ(after.downloaded, 1u);
        expectRightFiles();
        passFacts settled = pass();
        EXPECT_EQ(settled.downloaded, 0u);
        expectRightFiles();
    }
}

// What the key cannot see (a change that keeps size, times and identity: on Windows a program can
// set them all back) is made here by writing the file's new key into its entry. Racy entries are
// read again all the same; an entry older than the window vouches for it, until a full check.
TEST_F(IndexedPass, AChangeTheKeyCannotSeeIsCaughtInTheRacyWindowAndByAFullCheck)
{
    struct hiddenCase {
        const char* name;
        bool racy;    // the entry's time inside the window of the index's write time
        bool smudged; // the entry written so that it never matches
        bool caught;  // by an ordinary pass
    };
    const hiddenCase table[] = {
        {"written within the racy window right after the index", true, false, true},
        {"smudged", false, true, true},
        {"older than the window (only a full check finds it)", false, false, false},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        pass();
        const std::string path = local("f2.pak");
        std::string now = bodies_.at("f2.pak");
        now[5] ^= 1;
        writeFile(path, now);
        auto key = platform::fileStatKey(path);
        ASSERT_TRUE(key);
        auto index = readIndex();
        ASSERT_TRUE(index);
        auto& entry = index->entries.at("f2.pak");
        entry.key = *key;
        entry.smudged = c.smudged;
        if (c.racy)
            index->writtenAt = key->modified + 1;
        else
            index->writtenAt = std::max(key->modified, key->changed) + 100000000LL;
        // The clock must not read earlier than the write time.
        std::this_thread::sleep_for(150ms);
        writeIndex(*index);

        passFacts after = pass();
        if (c.caught) {
            EXPECT_EQ(after.hashed, 1u);
            EXPECT_EQ(after.downloaded, 1u);
            EXPECT_EQ(after.changedBehindIndex, 1u) << "a sign for the start to run a full check";
            expectRightFiles();
            continue;
        }
        EXPECT_EQ(after.hashed, 0u);
        EXPECT_EQ(after.downloaded, 0u);
        EXPECT_EQ(contentOf(path), now) << "the index vouched for it, as documented";
        passFacts full = pass(true);
        EXPECT_EQ(full.hashed, files_.size()) << "a full check reads every listed file";
        EXPECT_EQ(full.fromIndex, 0u);
        EXPECT_EQ(full.downloaded, 1u);
        EXPECT_EQ(full.changedBehindIndex, 1u);
        EXPECT_TRUE(full.indexWritten);
        expectRightFiles();
    }
}

// A file stamped within the racy window of its hashing (here: stamped a moment ahead, as a write
// in the same tick would be) is recorded smudged, and read once more by the next pass.
TEST_F(IndexedPass, AFileStampedWithinTheRacyWindowIsRecordedSmudged)
{
    writeFile(local("f4.pak"), bodies_.at("f4.pak"));
    fs::last_write_time(test::u8path(local("f4.pak")), fs::file_time_type::clock::now() + 1500ms);
    pass();
    // Until the racy window of that time has passed: longer where the time was set on a whole
    // second (the C library's own on Windows sets whole seconds), which counts as a coarse stamp.
    const auto key = platform::fileStatKey(local("f4.pak"));
    ASSERT_TRUE(key);
    const std::int64_t clear = key->modified + timeStampStep(key->modified) + 200000000;
    while (platform::folderClockOf(folder())->now <= clear)
        std::this_thread::sleep_for(50ms);
    auto index = readIndex();
    ASSERT_TRUE(index);
    EXPECT_TRUE(index->entries.at("f4.pak").smudged);
    EXPECT_FALSE(index->entries.at("f0.pak").smudged);
    passFacts second = pass();
    EXPECT_EQ(second.hashed, 1u);
    EXPECT_EQ(second.changedBehindIndex, 0u);
    EXPECT_TRUE(second.indexWritten);
    EXPECT_FALSE(readIndex()->entries.at("f4.pak").smudged);
    expectRightFiles();
}

// Bad bytes in the index, or an index that cannot speak for this folder now: everything is hashed,
// nothing is reported, and a good index is written again.
TEST_F(IndexedPass, AnIndexThatCannotBeTrustedMeansHashEverything)
{
    struct badIndexCase {
        const char* name;
        std::function<void(const std::string& path, verifiedIndex&)> spoil; // spoils the file, or changes the index
        bool rewrite = false; // the changed index is written, its end line correct
    };
    const badIndexCase table[] = {
        {"corrupt",
         [](const std::string& p, verifiedIndex&) {
             std::string t = *contentOf(p);
             t[t.size() / 2] ^= 0x55;
             writeFile(p, t);
         }},
        {"truncated", [](const std::string& p, verifiedIndex&) { writeFile(p, contentOf(p)->substr(0, 100)); }},
        {"future format",
         [](const std::string& p, verifiedIndex&) {
             std::string t = *contentOf(p);
             t = "sorvan-index 2" + t.substr(t.find('\n'), t.rfind("end ") - t.find('\n'));
             writeFile(p, t + "end " + sha256Hex(t) + "\n");
         }},
        {"empty", [](const std::string& p, verifiedIndex&) { writeFile(p, ""); }},
        {"a folder in its place",
         [](const std::string& p, verifiedIndex&) {
             fs::remove(test::u8path(p));
             fs::create_directories(test::u8path(p));
         }},
        {"another volume", [](const std::string&, verifiedIndex& i) { ++i.volume; }, true},
        {"written later than the clock reads now",
         [](const std::string&, verifiedIndex& i) { i.writtenAt += 3600LL * 1000000000LL; }, true},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        pass();
        const std::string path = verifiedIndexPath(folder());
        auto index = readIndex();
        ASSERT_TRUE(index);
        // A change the index would vouch for: only hashing everything repairs it.
        std::string now = bodies_.at("f0.pak");
        now[1] ^= 1;
        writeFile(local("f0.pak"), now);
        index->entries.at("f0.pak").key = *platform::fileStatKey(local("f0.pak"));
        std::this_thread::sleep_for(150ms);
        index->writtenAt = platform::folderClockOf(folder())->now; // past the racy window of f0's change
        writeIndex(*index); // as it stands, this index would vouch for the changed f0
        c.spoil(path, *index);
        if (c.rewrite)
            writeIndex(*index);
        passFacts after = pass();
        EXPECT_EQ(after.hashed, files_.size());
        EXPECT_EQ(after.fromIndex, 0u);
        EXPECT_EQ(after.downloaded, 1u);
        expectRightFiles();
        if (platform::statPath(path).ok() && platform::statPath(path)->isDir)
            fs::remove_all(test::u8path(path));
        else
            EXPECT_TRUE(readIndex()) << "written again";
    }
}

// A start whose pass finds a file whose digest moved while its size, times and identity did not
// (here a smudged entry made to match the changed file) runs a full check by itself, before the
// client: that also repairs a second file that the index would have vouched for.
TEST_F(IndexedPass, AStartThatFindsAChangeBehindTheIndexRunsAFullCheck)
{
    pass();
    auto index = readIndex();
    ASSERT_TRUE(index);
    for (const std::string name : {"f2.pak", "f4.pak"}) {
        std::string now = bodies_.at(name);
        now[3] ^= 1;
        writeFile(local(name), now);
        auto& entry = index->entries.at(name);
        entry.key = *platform::fileStatKey(local(name));
        entry.smudged = name == "f2.pak";
    }
    std::this_thread::sleep_for(150ms);
    index->writtenAt = platform::folderClockOf(folder())->now;
    writeIndex(*index);

    server_.serve("/server.json", test::testResponse{200, "{\"ip\": \"127.0.0.1\", \"port\": \"2000\"}"});
    startSettings().serverBase = server_.url();
    startSettings().installFolder = folder();
    std::vector<std::string> texts;
    startReporter report{[&texts](std::string t) { texts.push_back(std::move(t)); }, [](const progressDisplay&) {}};
    status st = doStart(report);
    startSettings() = launchSettings{};
    ASSERT_TRUE(st) << "no client in this installation";
    EXPECT_EQ(st->text(), errorText::clientNotFound);
    const std::vector<std::string> want = {statusText::checkingForUpdates, statusText::downloadingUpdate(1, 1),
                                           statusText::updateDone(1),      statusText::fullCheckAfterChange,
                                           statusText::fullCheckRunning,   statusText::downloadingUpdate(1, 1),
                                           statusText::updateDone(1)};
    EXPECT_EQ(texts, want);
    expectRightFiles();
}

// The index lives in the state folder: a manifest that lists it is refused.
TEST_F(IndexedPass, AManifestListingTheIndexIsRefused)
{
    pass();
    test::publish(server_, {entryFor(".sorvan/index", "theirs"), entryFor(".sorvan/index.tmp", "theirs")},
                  {{".sorvan/index", "theirs"}, {".sorvan/index.tmp", "theirs"}});
    const std::string before = *contentOf(verifiedIndexPath(folder()));
    status st = applyPatches(server_.url("/patch"), folder(), {});
    ASSERT_TRUE(st);
    EXPECT_EQ(st->text(), ".sorvan/index: a name the launcher keeps for itself");
    EXPECT_EQ(contentOf(verifiedIndexPath(folder())), before);
}

// ---- Killed at random points -------------------------------------------------------------------

// Every entry the index vouches for matches the file's content now.
void expectNoFalseVouch(const std::string& folder, const std::map<std::string, std::string>& bodies)
{
    auto clock = platform::folderClockOf(folder);
    ASSERT_TRUE(clock);
    const verifiedIndex index = loadVerifiedIndex(folder, *clock);
    for (const auto& [rel, entry] : index.entries) {
        ASSERT_TRUE(bodies.count(rel)) << "an entry for an unlisted file " << rel;
        auto key = platform::fileStatKey(folder + "/" + rel);
        if (!key || !indexVouches(index, entry, *key, clock->granularity))
            continue;
        auto [digest, err] = sha256File(folder + "/" + rel);
        ASSERT_EQ(digest, entry.sha256) << rel << ": the index vouches for a wrong file";
    }
}

TEST(IndexedPassKilled, NeverLeavesAnIndexThatVouchesForAWrongFile)
{
    test::scratchFolder dir{"indexkilled"};
    httpTestServer server;
    std::vector<patchFile> files;
    std::map<std::string, std::string> bodies, old;
    const std::size_t sizes[] = {150000, 1300000, 4000, 900000, 90000, 120000, 30000, 5000};
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        std::string p = (i % 2 ? "data/f" : "f") + std::to_string(i) + ".pak";
        bodies[p] = body(sizes[i], static_cast<unsigned>(i + 10));
        files.push_back(entryFor(p, bodies[p]));
        if (i % 3 == 0)
            old[p] = body(sizes[i], static_cast<unsigned>(i + 100)); // same size, other bytes
        else if (i % 3 == 1)
            old[p] = bodies[p];
    }
    test::publish(server, files, bodies);
    const std::string inst = dir / "inst";
    const std::string probe = test::besideTestProgram(SORVAN_UPDATE_PROBE);

    // Each trial starts from an installation with an index that vouches for its old files.
    auto reset = [&] {
        fs::remove_all(test::u8path(inst));
        fs::create_directories(test::u8path(inst));
        for (const auto& [p, content] : old) {
            writeFile(inst + "/" + p, content);
            fs::last_write_time(test::u8path(inst + "/" + p), fs::file_time_type::clock::now() - 1h);
        }
        // An index of the old state, as an earlier pass with the old manifest would have left.
        verifiedIndex index;
        for (const auto& [p, content] : old)
            index.entries[p] = indexEntry{*platform::fileStatKey(inst + "/" + p), sha256Hex(content), false};
        ASSERT_FALSE(saveVerifiedIndex(inst, index));
    };
    // Wine now and then fails to start a process (error 1359): tried again, as scripts/wine-gtest.sh does.
    auto start = [&] {
        for (int attempt = 1;; ++attempt) {
            try {
                return std::make_unique<test::childProcess>(
                    probe, std::vector<std::string>{"pass", server.url("/patch"), inst});
            } catch (const std::runtime_error&) {
                if (attempt == 5)
                    throw;
                std::this_thread::sleep_for(200ms);
            }
        }
    };
    auto runPass = [&] { return start()->wait(); };

    auto full = std::chrono::microseconds::max();
    for (int i = 0; i < 2; ++i) {
        reset();
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(runPass(), 0);
        full = std::min(full,
                        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0));
    }
    std::mt19937 rng(20261216);
    int trials = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (trials < 30 && std::chrono::steady_clock::now() < deadline) {
        ++trials;
        reset();
        auto delay = std::chrono::microseconds(rng() % static_cast<unsigned>(full.count() * 11 / 10 + 1));
        {
            auto child = start();
            std::this_thread::sleep_for(delay);
            child->kill();
            child->wait();
        }
        SCOPED_TRACE("trial " + std::to_string(trials) + ", killed after " + std::to_string(delay.count()) + " us");
        expectNoFalseVouch(inst, bodies);
        if (HasFatalFailure())
            return;
        // The next pass ends with the right files, and so does the one after it, from the index.
        ASSERT_EQ(runPass(), 0);
        for (const auto& [rel, b] : bodies)
            ASSERT_TRUE(contentOf(inst + "/" + rel) == b) << rel;
        expectNoFalseVouch(inst, bodies);
    }
    EXPECT_GE(trials, 10);
    std::printf("%d trials, full pass %lld us\n", trials, static_cast<long long>(full.count()));
}

} // namespace
} // namespace sorvan
