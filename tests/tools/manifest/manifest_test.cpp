// The operators' manifest tool: what it lists (and never lists), the order, the JSON it writes,
// where it writes it, and its command line.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "manifest/manifest.h"
#include "platform/platform.h"
#include "formats/patchmanifest.h"
#include "update/blockmap.h"
#include "update/sha256.h"

namespace sorvan {
namespace {

namespace fs = std::filesystem;

// A file's bytes, or "" when it cannot be read.
std::string textOf(const std::string& path)
{
    // A missing file and an empty one both come back as "", so this suits only comparisons with
    // text that is not empty; there a missing file fails the check instead of being dereferenced.
    auto text = platform::readWholeFile(path);
    return text ? *text : std::string();
}

// Gives each test a temporary tree of its own and calls the tool in-process through manifestMain,
// with string streams in place of the standard ones, so exit code, output and messages can be
// checked directly.
class ManifestTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test's name and two random numbers keep test processes that run at the same time out
        // of each other's trees.
        std::random_device rd;
        root_ = (fs::temp_directory_path() /
                 ("sorvan-manifest-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                  "-" + std::to_string(rd()) + std::to_string(rd())))
                    .string();
        fs::remove_all(root_);
        // The patch folder sits one level below root_, so a test can write beside it, outside the
        // patch, and TearDown still removes everything.
        folder_ = root_ + "/patch";
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // A file below the patch folder; `rel` uses "/" and UTF-8.
    void put(const std::string& rel, const std::string& data)
    {
        std::string path = folder_ + "/" + rel;
        // Going through u8string makes the bytes count as UTF-8 on every platform; a path built
        // from a plain std::string would use the native narrow encoding on Windows and spoil the
        // Hangul names.
        fs::create_directories(fs::path(std::u8string(path.begin(), path.end())).parent_path());
        // writeWholeFile returns something that is true on failure, hence ASSERT_FALSE. A fatal
        // failure here leaves only put(), and the calling test goes on.
        ASSERT_FALSE(platform::writeWholeFile(path, data)) << rel;
    }

    // Returns the tool's exit code. Both streams are emptied first, so out_ and err_ hold the text
    // of the latest run only; check them before calling run again.
    int run(std::vector<std::string> args)
    {
        out_.str("");
        err_.str("");
        return manifestMain(args, out_, err_);
    }

    // Paths in the order of the scan. ASSERT macros need a function returning void, so a failed
    // scan is recorded with EXPECT and gives an empty list.
    std::vector<std::string> listedPaths(const std::string& folder, const std::vector<std::string>& skip = {})
    {
        auto files = scanPatchFolder(folder, skip);
        EXPECT_TRUE(files.ok()) << (files.ok() ? "" : files.err().text());
        std::vector<std::string> paths;
        if (files.ok())
            for (const auto& f : *files)
                paths.push_back(f.path);
        return paths;
    }

    std::string root_;
    std::string folder_;
    std::ostringstream out_;
    std::ostringstream err_;
};

TEST_F(ManifestTool, ListsEveryFileWithDigestAndSizeInPathByteOrder)
{
    // Byte order differs from an order by path elements: "-" < "." < "/" < "B" < "a".
    put("a/b", "ab");
    put("a.b", "a.b");
    // An empty file must still be listed, with size 0 and the digest of no bytes.
    put("a-b", "");
    put("B", "upper");
    put("data/deep/er/x.pak", std::string(300000, 'x'));
    put("\xed\x95\x9c\xea\xb8\x80/\xed\x8c\xa8\xec\xb9\x98 1.pak", "hangul");
    // The skip list below names "manifest.json", which must match at the top of the folder only,
    // so this one stays in the result.
    put("sub/manifest.json", "a file like any other below the top");
    put("manifest.json", "the previous manifest");

    auto files = scanPatchFolder(folder_, {"manifest.json"});
    ASSERT_TRUE(files.ok()) << files.err().text();
    // The three names starting with "a" part at their second byte: 0x2D, 0x2E, 0x2F. Comparing
    // element by element would put "a/b" first, since "a" is shorter than "a-b". The Hangul name
    // starts with 0xED and comes last only if bytes compare as unsigned.
    std::vector<std::string> expected = {"B",
                                         "a-b",
                                         "a.b",
                                         "a/b",
                                         "data/deep/er/x.pak",
                                         "sub/manifest.json",
                                         "\xed\x95\x9c\xea\xb8\x80/\xed\x8c\xa8\xec\xb9\x98 1.pak"};
    // Fatal, because the loop below indexes the result by the expected count.
    ASSERT_EQ(files->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& f = (*files)[i];
        EXPECT_EQ(f.path, expected[i]);
        // Digest and size are worked out again from the bytes on disk, so the test holds no fixed
        // digests to keep up to date.
        std::string data = *platform::readWholeFile(folder_ + "/" + f.path);
        EXPECT_EQ(f.sha256, sha256Hex(data)) << f.path;
        EXPECT_EQ(f.size, data.size()) << f.path;
    }
}

TEST_F(ManifestTool, SameResultOnAnyNumberOfThreads)
{
    // Fifty files over the folders f0 to f6, from 0 to 49 * 977 = 47873 bytes long. The uneven
    // sizes give threads a chance to finish out of order, which must not show in the result.
    for (int i = 0; i < 50; ++i)
        put("f" + std::to_string(i % 7) + "/" + std::to_string(i),
            std::string(static_cast<std::size_t>(i * 977), 'a' + i % 26));
    auto one = scanPatchFolder(folder_, {}, 1);
    auto many = scanPatchFolder(folder_, {}, 8);
    ASSERT_TRUE(one.ok() && many.ok());
    // Comparing the JSON covers paths, order, digests and sizes in one go.
    EXPECT_EQ(manifestJSON("v", *one), manifestJSON("v", *many));
}

TEST_F(ManifestTool, WritesTheDocumentIntoTheFolderAndNeverListsItself)
{
    put("x.txt", "hi");
    put("manifest.json", "stale");
    // The signature is made from the finished manifest, so listing it would change the manifest
    // and make the signature stale at once.
    put("manifest.json.minisig", "its signature, made after it");
    ASSERT_EQ(run({folder_, "--version", "1.2", "--no-objects"}), 0) << err_.str();
    std::string doc = *platform::readWholeFile(folder_ + "/manifest.json");
    // The whole text is compared, spaces and line ends included, so a change of layout fails here
    // too. "hi" gives the size 2, and --no-objects keeps the objects entry out.
    EXPECT_EQ(doc,
              "{\n  \"version\": \"1.2\",\n  \"files\": [\n"
              "    {\"path\": \"x.txt\", \"sha256\": \"" +
                  sha256Hex("hi") + "\", \"size\": 2}\n  ]\n}\n");
    // No temporary file may stay behind, or it would lie in the folder that is published.
    EXPECT_FALSE(fs::exists(folder_ + "/manifest.json.tmp"));

    // A second run over its own output gives the same bytes.
    ASSERT_EQ(run({folder_, "--version=1.2", "--no-objects"}), 0) << err_.str();
    // The folder now holds the manifest of the first run; were it listed, the text would differ.
    // This run also gives the version as "--version=1.2", which must mean the same as two separate
    // arguments.
    EXPECT_EQ(*platform::readWholeFile(folder_ + "/manifest.json"), doc);
}

TEST_F(ManifestTool, AnOutputInsideTheFolderIsNotListed)
{
    put("x.txt", "hi");
    put("meta/list.json", "old list");
    put("meta/list.json.tmp", "left by a crashed run");
    put("meta/list.json.minisig", "its signature");
    // The detour through "meta/.." means the output has to be recognised by the place it leads to;
    // comparing its text with the scanned path "meta/list.json" would miss it. Here the option
    // also comes before the folder.
    ASSERT_EQ(run({"--output", folder_ + "/meta/../meta/list.json", folder_}), 0) << err_.str();
    std::string doc = *platform::readWholeFile(folder_ + "/meta/list.json");
    EXPECT_NE(doc.find("\"x.txt\""), std::string::npos);
    // One search is enough for the old list, its temporary file and its signature, as all three
    // names contain "list.json".
    EXPECT_EQ(doc.find("list.json"), std::string::npos);
    // --output replaces the default place; it does not add a second copy.
    EXPECT_FALSE(fs::exists(folder_ + "/manifest.json"));
}

TEST_F(ManifestTool, OutputOutsideTheFolderAndToStandardOutput)
{
    put("x.txt", "hi");
    ASSERT_EQ(run({folder_, "--output", root_ + "/m.json"}), 0) << err_.str();
    std::string doc = *platform::readWholeFile(root_ + "/m.json");
    EXPECT_EQ(run({"--output", "-", folder_}), 0);
    // Standard output must carry the document and nothing else, so that it can be piped; progress
    // or summary text there would break the equality.
    EXPECT_EQ(out_.str(), doc);
    EXPECT_FALSE(fs::exists(folder_ + "/manifest.json"));
}

TEST_F(ManifestTool, EmptyFolderGivesAnEmptyList)
{
    ASSERT_EQ(run({folder_, "--output", "-", "--no-objects"}), 0);
    // Without --version the key is still written, with an empty text, and an empty list closes on
    // its own line.
    EXPECT_EQ(out_.str(), "{\n  \"version\": \"\",\n  \"files\": []\n}\n");
}

TEST_F(ManifestTool, CommandLineErrors)
{
    put("x.txt", "hi");
    const std::string file = folder_ + "/x.txt";
    // One row is a command line, the exit code it must give and a piece of the message it must
    // print.
    struct argCase {
        std::vector<std::string> args;
        int code;
        const char* message;
    };
    // The code is 2 where the command line itself is wrong and 1 where it reads well but the
    // folder or the output cannot be used. A new row should keep to that split.
    const argCase table[] = {
        {{}, 2, "no patch folder"},
        {{"--bogus", folder_}, 2, "unknown option --bogus"},
        {{folder_, folder_}, 2, "only one patch folder"},
        {{folder_, "--version"}, 2, "--version needs a value"},
        {{folder_, "--output="}, 2, "empty --output"},
        {{root_ + "/missing"}, 1, "cannot read folder"},
        {{folder_, "--maps-from", "ten"}, 2, "--maps-from takes a number of MiB"},
        {{folder_, "--block-size", "100"}, 2, "--block-size takes a number of bytes from 512 to 1048576"},
        {{file}, 1, "not a folder"},
        {{folder_, "--output", root_ + "/no/such/dir/m.json"}, 1, "m.json"},
        {{folder_, "--output", root_}, 1, ": a folder stands there; --output takes a file"},
        {{folder_, "--mirror", "ftp://m.example/p"},
         2,
         "--mirror ftp://m.example/p: not an http:// or https:// address"},
        {{folder_, "--mirror", "https://m.example/a b"}, 2, "not an http:// or https:// address"},
        {{folder_, "--mirror", "https://"}, 2, "not an http:// or https:// address"},
        {{folder_, "--no-objects", "--mirror", "https://m.example/p"}, 2, "--mirror needs the objects"},
        {{folder_, "--keep-objects", "soon"}, 2, "--keep-objects takes a number of days"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(run(c.args), c.code);
        EXPECT_NE(err_.str().find(c.message), std::string::npos) << err_.str();
    }
    // Checked once after all rows: no refused command may have left a manifest in the folder.
    EXPECT_FALSE(fs::exists(folder_ + "/manifest.json"));
}

// Every listed file is published again under its digest (a hard link where the file system allows),
// never listed, and the manifest names the folder; a second run keeps what is there. Mirrors are
// named in the manifest too.
TEST_F(ManifestTool, FilesArePublishedAsObjectsThatTheManifestNames)
{
    put("lin.bin", "client");
    put("data/a.pak", "alpha");
    put("data/same.pak", "alpha"); // one object for both
    ASSERT_EQ(run({folder_, "--version", "3", "--mirror", "https://m1.example/sorvan", "--mirror",
                   "http://m2.example:8080/p"}),
              0)
        << err_.str();
    // Where the object of a body belongs: "objects/", the first two hex digits of its digest, then
    // the whole digest as the file name.
    auto object = [&](const std::string& body) {
        const std::string sha = sha256Hex(body);
        return folder_ + "/objects/" + sha.substr(0, 2) + "/" + sha;
    };
    for (const char* body : {"client", "alpha"})
        EXPECT_EQ(textOf(object(body)), body);
    std::error_code ec;
    // True only when both names lead to the same file, so the temporary folder must be on a file
    // system with hard links. The overload with an error code gives false instead of throwing when
    // a path is missing.
    EXPECT_TRUE(fs::equivalent(object("client"), folder_ + "/lin.bin", ec)) << "a hard link, not a copy";
    // The skip list takes a folder's name as well as a file's and then leaves out everything below
    // it.
    EXPECT_EQ(listedPaths(folder_, {"manifest.json", "objects"}),
              (std::vector<std::string>{"data/a.pak", "data/same.pak", "lin.bin"}));
    auto manifest = json::decodeManifest(*platform::readWholeFile(folder_ + "/manifest.json"));
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->Objects, "objects");
    ASSERT_EQ(manifest->Files.size(), 3u) << "objects are never listed";
    ASSERT_EQ(manifest->Mirrors.size(), 2u);
    EXPECT_EQ(manifest->Mirrors[0].Url, "https://m1.example/sorvan");
    EXPECT_EQ(manifest->Mirrors[1].Url, "http://m2.example:8080/p");

    // Taken before the next run, so that an object written again would show by its newer time.
    const auto written = fs::last_write_time(object("alpha"));
    ASSERT_EQ(run({folder_, "--version", "3"}), 0) << err_.str();
    EXPECT_EQ(fs::last_write_time(object("alpha")), written) << "an object already there is kept";
    // Mirrors come from the command line of each run and are not carried over from the manifest
    // already there; with none given the key is left out.
    EXPECT_EQ(platform::readWholeFile(folder_ + "/manifest.json")->find("mirrors"), std::string::npos);

    ASSERT_EQ(run({folder_, "--version", "3", "--no-objects"}), 0) << err_.str();
    // The object files of the earlier runs are still on disk, so this also shows that they are not
    // listed when --no-objects is given.
    EXPECT_EQ(platform::readWholeFile(folder_ + "/manifest.json")->find("objects"), std::string::npos);
}

// An object no manifest names any more stays for launchers still reading the manifest that named
// it, then goes; one overwritten in place through its hard link (its file rewritten rather than
// replaced) no longer holds its digest and goes at once.
TEST_F(ManifestTool, ObjectsNoManifestNamesGoAfterTheirTimeAndSpoiledOnesAtOnce)
{
    auto object = [&](const std::string& body) {
        const std::string sha = sha256Hex(body);
        return folder_ + "/objects/" + sha.substr(0, 2) + "/" + sha;
    };
    put("a.pak", "version 1");
    put("b.pak", "b, version 1");
    // The first run links each file to its object, so from here on a.pak and b.pak share their
    // bytes with "objects/".
    ASSERT_EQ(run({folder_}), 0) << err_.str();
    // a.pak replaced by a new file (as rsync or a copy and rename do), b.pak written over in place.
    put("a.pak.new", "version 2");
    // The rename puts another file under the name a.pak; the object keeps the old file and with it
    // the bytes "version 1".
    fs::rename(folder_ + "/a.pak.new", folder_ + "/a.pak");
    ASSERT_FALSE(platform::writeWholeFile(folder_ + "/b.pak", "b, version 2"));
    ASSERT_EQ(run({folder_}), 0) << err_.str();
    EXPECT_TRUE(fs::exists(object("version 1"))) << "kept for the launchers still on the last manifest";
    EXPECT_EQ(textOf(object("version 2")), "version 2");
    // Writing through b.pak changed the object as well: its name is the digest of "b, version 1"
    // while it holds "b, version 2". Keeping it would hand out wrong bytes under that digest.
    EXPECT_FALSE(fs::exists(object("b, version 1"))) << "its bytes are b's new ones now";
    EXPECT_EQ(textOf(object("b, version 2")), "b, version 2");
    auto ledger = platform::readWholeFile(folder_ + "/objects/unnamed");
    ASSERT_TRUE(ledger);
    // rfind with position 0 is a test for a prefix: the ledger has to start with the digest of the
    // object no longer named, followed by a space.
    EXPECT_EQ(ledger->rfind(sha256Hex("version 1") + " ", 0), 0u) << *ledger;

    // The object lost its name only moments ago, so seven days keep it and zero days, below, let
    // it go at once.
    ASSERT_EQ(run({folder_, "--keep-objects", "7"}), 0) << err_.str();
    EXPECT_TRUE(fs::exists(object("version 1")));
    ASSERT_EQ(run({folder_, "--keep-objects", "0"}), 0) << err_.str();
    EXPECT_FALSE(fs::exists(object("version 1")));
    // With no unnamed object left to wait for, the ledger goes too instead of staying as an empty
    // file.
    EXPECT_FALSE(fs::exists(folder_ + "/objects/unnamed"));
    // Even zero days must not touch an object that the new manifest names.
    EXPECT_TRUE(fs::exists(object("version 2")));
}

// Files from the threshold on get a block map in "blockmaps/", named by the file's digest, never
// listed itself; the entry names the map's digest; a map no entry names any more goes.
TEST_F(ManifestTool, BigFilesGetBlockMapsThatTheManifestNames)
{
    // 3 << 20 is 3145728 bytes, above the threshold of 2 MiB given below. The fixed seed gives the
    // same bytes on every run, so a failure can be repeated.
    std::string big(3 << 20, '\0');
    std::mt19937 rng(5);
    for (auto& c : big)
        c = static_cast<char>(rng());
    put("data/big.pak", big);
    put("small.txt", "small");
    // Sixty-four hex digits have the form of a digest, so the tool takes this for a map of its own
    // whose file is gone.
    put("blockmaps/" + std::string(64, 'a'), "a map of a file no entry names");
    ASSERT_EQ(run({folder_, "--maps-from", "2", "--block-size", "2048"}), 0) << err_.str();

    const std::string mapPath = folder_ + "/blockmaps/" + sha256Hex(big);
    auto mapBytes = platform::readWholeFile(mapPath);
    ASSERT_TRUE(mapBytes) << mapPath;
    auto map = decodeBlockMap(*mapBytes, big.size());
    ASSERT_TRUE(map) << map.err().text();
    // Equal to a map built directly with blocks of 2048 bytes, which shows that --block-size
    // reached the map.
    EXPECT_EQ(*map, mapOf(big, 2048));
    EXPECT_FALSE(fs::exists(folder_ + "/blockmaps/" + std::string(64, 'a')));
    EXPECT_EQ(listedPaths(folder_, {"manifest.json", "blockmaps", "objects"}),
              (std::vector<std::string>{"data/big.pak", "small.txt"}));

    auto manifest = json::decodeManifest(*platform::readWholeFile(folder_ + "/manifest.json"));
    ASSERT_TRUE(manifest);
    ASSERT_EQ(manifest->Files.size(), 2u) << "the maps are never listed";
    EXPECT_EQ(manifest->Files[0].Path, "data/big.pak");
    // Two digests are in play: the map's file name is the digest of the big file, while the entry
    // holds the digest of the map's own bytes.
    EXPECT_EQ(manifest->Files[0].BlockMap, sha256Hex(*mapBytes));
    EXPECT_EQ(manifest->Files[1].BlockMap, "") << "a small file has none";

    // Run again: the map is kept as it is; with the file gone, its map goes too.
    ASSERT_EQ(run({folder_, "--maps-from", "2", "--block-size", "2048"}), 0) << err_.str();
    EXPECT_EQ(platform::readWholeFile(mapPath).value(), *mapBytes);
    fs::remove(folder_ + "/data/big.pak");
    ASSERT_EQ(run({folder_, "--maps-from", "2"}), 0) << err_.str();
    EXPECT_FALSE(fs::exists(mapPath));
    EXPECT_EQ(run({folder_, "--maps-from", "0"}), 0) << "no maps at all";
}

// "blockmaps" is the tool's own: a game file or folder there, or a file of that name, stops it
// before it writes or removes anything (it would be neither listed nor kept).
TEST_F(ManifestTool, GameFilesInTheToolsOwnFolderStopItBeforeAnythingChanges)
{
    // The orphan has a proper map name and would be pruned by a run that goes ahead; finding it
    // still there proves that the refusal came first.
    const std::string orphan = "blockmaps/" + std::string(64, 'a'), message =
                                                                        "\"blockmaps/\" is the tool's own folder "
                                                                        "of block maps and may hold nothing else";
    // A row names the path put into the folder and how the message must begin after the program's
    // name.
    struct ownCase {
        const char* name;
        std::string put;
        std::string says;
    };
    // Only lower-case digests count as map names. For a subfolder the message names
    // "blockmaps/data", not the file inside it.
    const ownCase table[] = {
        {"a game file", "blockmaps/sprite.pak", "blockmaps/sprite.pak: " + message},
        {"a game folder", "blockmaps/data/sprite.pak", "blockmaps/data: " + message},
        {"a digest in capitals", "blockmaps/" + std::string(64, 'B'), "blockmaps/" + std::string(64, 'B') + ": "},
        {"a map's name with more after it", "blockmaps/" + std::string(64, 'b') + ".bak",
         "blockmaps/" + std::string(64, 'b') + ".bak: " + message},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        // Each row starts from an empty folder, so the stray file of the row before cannot cause
        // the refusal.
        fs::remove_all(folder_);
        put("x.txt", "hi");
        put(orphan, "a map no entry names");
        put(c.put, "the operator's");
        // A normal run, one to standard output and a check must all refuse alike; a check that
        // passed here would promise a run that then fails.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{folder_}, std::vector<std::string>{folder_, "--output", "-"},
              std::vector<std::string>{folder_, "--check"}}) {
            EXPECT_EQ(run(args), 1);
            EXPECT_NE(err_.str().find("sorvan-manifest: " + c.says), std::string::npos) << err_.str();
            // Holds for "--output -" as well: nobody reading the pipe gets part of a manifest.
            EXPECT_EQ(out_.str(), "");
            EXPECT_FALSE(fs::exists(folder_ + "/manifest.json"));
            EXPECT_TRUE(fs::exists(folder_ + "/" + orphan)) << "nothing pruned";
            EXPECT_TRUE(fs::exists(folder_ + "/" + c.put));
        }
    }

    fs::remove_all(folder_);
    put("x.txt", "hi");
    // The name is taken by a plain file this time, which has a message of its own.
    put("blockmaps", "a file of the folder's name");
    EXPECT_EQ(run({folder_}), 1);
    EXPECT_NE(err_.str().find("blockmaps: the tool keeps its block maps in \"blockmaps/\", which must be a real "
                              "folder inside the patch folder or nothing"),
              std::string::npos)
        << err_.str();
    EXPECT_FALSE(fs::exists(folder_ + "/manifest.json"));

    // Its own leftovers are pruned: a map no entry names, a temporary file of a killed run.
    fs::remove_all(folder_);
    put("x.txt", "hi");
    put(orphan, "a map no entry names");
    // A digest followed by ".tmp" counts as the tool's own and is pruned, while the same form with
    // ".bak" is refused above.
    put(orphan + ".tmp", "left by a killed run");
    ASSERT_EQ(run({folder_}), 0) << err_.str();
    EXPECT_FALSE(fs::exists(folder_ + "/" + orphan));
    EXPECT_FALSE(fs::exists(folder_ + "/" + orphan + ".tmp"));
}

// --check lists and hashes as a run does, and writes nothing: no manifest, no block map, none
// removed, whatever the options say.
TEST_F(ManifestTool, CheckWritesNothing)
{
    std::string big(3 << 20, '\0');
    std::mt19937 rng(7);
    for (auto& c : big)
        c = static_cast<char>(rng());
    // At 3 MiB and with --maps-from 2, a normal run would write a map for this file, so its
    // absence below means something.
    put("data/big.pak", big);
    put("manifest.json", "the one being served");
    put("blockmaps/" + std::string(64, 'a'), "a map no entry names");
    EXPECT_EQ(run({folder_, "--check", "--maps-from", "2", "--output", root_ + "/m.json"}), 0) << err_.str();
    // The count of 1 leaves out manifest.json and the stray map, although --output points
    // elsewhere: the default manifest name is skipped in any case.
    EXPECT_NE(err_.str().find("sorvan-manifest: checked " + folder_ +
                              ": 1 files, 3.0 MiB, 0 warning(s); nothing "
                              "written"),
              std::string::npos)
        << err_.str();
    EXPECT_EQ(*platform::readWholeFile(folder_ + "/manifest.json"), "the one being served");
    EXPECT_TRUE(fs::exists(folder_ + "/blockmaps/" + std::string(64, 'a')));
    EXPECT_FALSE(fs::exists(folder_ + "/blockmaps/" + sha256Hex(big)));
    EXPECT_FALSE(fs::exists(root_ + "/m.json"));
    EXPECT_EQ(out_.str(), "");

    // A file it cannot list stops it as it stops a run.
    EXPECT_EQ(run({root_ + "/missing", "--check"}), 1);
    EXPECT_NE(err_.str().find("cannot read folder"), std::string::npos) << err_.str();
}

TEST_F(ManifestTool, HelpExplainsTheCommand)
{
    // Help that was asked for is a success: code 0, and the text goes to standard output rather
    // than to the error stream.
    EXPECT_EQ(run({"--help"}), 0);
    EXPECT_NE(out_.str().find("Usage: sorvan-manifest PATCH_FOLDER"), std::string::npos);
    EXPECT_NE(out_.str().find("--output"), std::string::npos);
}

TEST_F(ManifestTool, ADashedFolderAfterDoubleDash)
{
    std::string dashed = root_ + "/-p";
    fs::create_directories(dashed);
    ASSERT_FALSE(platform::writeWholeFile(dashed + "/f", "x"));
    // The folder's name starts with a dash only when given relative to root_, so the test has to
    // move there. Without "--" the argument "-p" would look like an option.
    fs::current_path(root_);
    EXPECT_EQ(run({"--output", "-", "--", "-p"}), 0) << err_.str();
    EXPECT_NE(out_.str().find("\"f\""), std::string::npos);
    // The working directory belongs to the whole process. It has to leave root_ before TearDown,
    // as Windows does not remove a folder that is some process's current one.
    fs::current_path(fs::temp_directory_path());
}

TEST(ManifestJSON, QuotesEveryTextSafely)
{
    struct quoteCase {
        std::string in;
        std::string out;
    };
    // Control characters below 0x20 must be escaped in JSON; 0x7F, "/" and UTF-8 bytes pass
    // unchanged. The explicit lengths matter for the NUL, where a plain literal would end at once.
    const quoteCase table[] = {
        {"plain/a.pak", "\"plain/a.pak\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\b", "\"a\\\\b\""},
        {"tab\tnl\ncr\r", "\"tab\\tnl\\ncr\\r\""},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
        {std::string("\0", 1), "\"\\u0000\""},
        {"\xed\x95\x9c", "\"\xed\x95\x9c\""},
        {"</script>", "\"</script>\""},
    };
    for (const auto& c : table)
        EXPECT_EQ(jsonQuote(c.in), c.out);
}

} // namespace
} // namespace sorvan
