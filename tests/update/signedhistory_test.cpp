// The signature history of an installation: its state file read back strictly, the replay rule,
// and the rule at work on documents that the real minisign tool signed at fixed times (-t) when
// the tests started, fetched from a local server, in one process and across processes.

#include "update/signedhistory.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/install_layout.h"
#include "childprocess.h"
#include "formats/json.h"
#include "formats/patchmanifest.h"
#include "formats/serverinfo.h"
#include "net/document.h"
#include "platform/native_paths.h"
#include "platform/platform.h"
#include "signatures.h"
#include "update/patch.h"
#include "update/sha256.h"
#include "updatefixture.h"

namespace sorvan {
namespace {

using namespace std::chrono_literals;
using test::contentOf;
using test::httpTestServer;
using test::signedFixture;
using test::testResponse;

// The times that tests/support/make_signatures.sh signs the "stamped" documents at.
constexpr std::int64_t oldTime = 1700000000;
constexpr std::int64_t newTime = 1700086400;

const std::string digestA(64, 'a');
const std::string digestB(64, 'b');

// ---- the state file ------------------------------------------------------------------------

TEST(SignatureHistoryFile, WrittenAndReadBack)
{
    const signatureRecords records{{"manifest.json", {newTime, digestA}}, {"server.json", {oldTime, digestB}}};
    const std::string text = formatSignatureHistory(records);
    EXPECT_EQ(text, "manifest.json 1700086400 " + digestA + "\nserver.json 1700000000 " + digestB + "\n");
    auto back = parseSignatureHistory(text);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ(back->at("manifest.json").timestamp, newTime);
    EXPECT_EQ(back->at("server.json").sha256, digestB);
    EXPECT_EQ(formatSignatureHistory(*back), text);
    EXPECT_EQ(signatureHistoryPath("inst"),
              joinPath(joinPath("inst", installLayout::stateFolder), installLayout::signedDocuments));
}

// Anything but what the launcher writes is a damaged file, and a damaged file counts as none.
TEST(SignatureHistoryFile, AnythingElseIsDamaged)
{
    struct fileCase {
        const char* name = "";
        std::string text{};
        bool read = false;
    };
    const std::string good = "manifest.json 1700086400 " + digestA + "\n";
    const std::vector<fileCase> table{
        {"empty", "", true},
        {"one line", good, true},
        {"time 0", "server.json 0 " + digestA + "\n", true},
        {"no final line end", good.substr(0, good.size() - 1), false},
        {"cut in the digest", good.substr(0, 40) + "\n", false},
        {"CR LF", good.substr(0, good.size() - 1) + "\r\n", false},
        {"a blank line", good + "\n", false},
        {"a name twice", good + good, false},
        {"two blanks", "manifest.json  1700086400 " + digestA + "\n", false},
        {"a negative time", "manifest.json -1 " + digestA + "\n", false},
        {"a leading zero", "manifest.json 01700086400 " + digestA + "\n", false},
        {"a time past 18 digits", "manifest.json 1234567890123456789 " + digestA + "\n", false},
        {"an upper-case digest", "manifest.json 1700086400 " + std::string(64, 'A') + "\n", false},
        {"a digest a digit short", "manifest.json 1700086400 " + digestA.substr(1) + "\n", false},
        {"a name with a slash", "patch/manifest.json 1700086400 " + digestA + "\n", false},
        {"binary", std::string("\0\x01\x02\n", 4), false},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseSignatureHistory(c.text).has_value(), c.read);
    }
}

// ---- the rule --------------------------------------------------------------------------------

TEST(SignedDocumentRule, OlderSameTimeOtherContentNoTimestampAndTheFloor)
{
    struct ruleCase {
        const char* name = "";
        std::optional<keptSignature> kept{};
        std::int64_t notBefore = 0;
        std::optional<std::int64_t> timestamp{};
        std::string digest{};
        std::string error{}; // "" when taken
    };
    const keptSignature kept{newTime, digestA};
    const std::vector<ruleCase> table{
        {"nothing kept: the first one is taken", std::nullopt, 0, oldTime, digestA, ""},
        {"newer", kept, 0, newTime + 1, digestB, ""},
        {"the same document again", kept, 0, newTime, digestA, ""},
        {"older", kept, 0, oldTime, digestA,
         "signature: signed at 1700000000, before the one taken already, signed at 1700086400"},
        {"a second older", kept, 0, newTime - 1, digestA,
         "signature: signed at 1700086399, before the one taken already, signed at 1700086400"},
        {"the same time, other content", kept, 0, newTime, digestB,
         "signature: signed at 1700086400, as was the one taken already (signed at 1700086400), but with other "
         "content"},
        {"no timestamp, nothing kept", std::nullopt, 0, std::nullopt, digestA, ""},
        {"no timestamp after one with", kept, 0, std::nullopt, digestA,
         "signature: signed without a timestamp, after one signed at 1700086400 was taken"},
        {"at the floor", std::nullopt, oldTime, oldTime, digestA, ""},
        {"before the floor", std::nullopt, newTime, oldTime, digestA,
         "signature: signed at 1700000000, before this build's floor 1700086400"},
        {"before the floor, newer than the kept one", keptSignature{oldTime - 5, digestA}, newTime, oldTime, digestA,
         "signature: signed at 1700000000, before this build's floor 1700086400"},
        {"no timestamp under a floor", std::nullopt, oldTime, std::nullopt, digestA,
         "signature: signed without a timestamp, and this build takes none signed before 1700000000"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        minisign::trustedFacts facts;
        facts.timestamp = c.timestamp;
        status st = judgeSignedDocument(c.kept, c.notBefore, facts, c.digest);
        if (c.error.empty()) {
            EXPECT_FALSE(st) << st->text();
        } else {
            ASSERT_TRUE(st);
            EXPECT_EQ(st->text(), c.error);
            EXPECT_EQ(st->kind(), errorKind::badSignature);
        }
    }
}

// ---- documents signed by minisign, fetched from a local server ------------------------------

// A launcher server that serves one of the stamped documents at a time, and an installation.
class SignedHistory : public testing::Test {
protected:
    // Serves stamped/<when>/<name> with its signature at the document's own address.
    void serveStamped(const std::string& when, const std::string& name)
    {
        serveAt(addressOf(name), "stamped/" + when + "/" + name);
    }
    void serveAt(const std::string& target, const std::string& fixture)
    {
        testResponse doc, sig;
        doc.body = signedFixture(fixture);
        sig.body = signedFixture(fixture + ".minisig");
        server.serve(target, doc);
        server.serve(target + ".minisig", sig);
    }
    static std::string addressOf(const std::string& name)
    {
        return name == "manifest.json" ? "/patch/manifest.json" : "/" + name;
    }

    // One launcher run: the document fetched at its address, judged against the installation's
    // history and, when taken, recorded.
    status take(const std::string& name, std::int64_t notBefore = 0)
    {
        signatureHistory history(inst, notBefore);
        status st;
        if (name == "manifest.json") {
            auto m = fetchManifest(server.url("/patch"), 5s, test::fixtureTrust(), nullptr, history.check());
            st = m.takeStatus();
        } else {
            serverInfo info;
            st = fetchDocument(server.url(addressOf(name)), 5s, test::fixtureTrust(), json::serverInfoSchema, &info,
                               json::serverInfoLimits, {}, nullptr, history.check());
        }
        EXPECT_FALSE(history.record());
        return st;
    }

    std::optional<signatureRecords> records() const
    {
        auto text = contentOf(signatureHistoryPath(inst));
        if (!text)
            return std::nullopt;
        return parseSignatureHistory(*text);
    }

    httpTestServer server;
    test::scratchFolder dir{"signedhistory"};
    std::string inst = dir / "inst";
};

TEST_F(SignedHistory, EachDocumentAgainstItsOwnRecord)
{
    struct step {
        std::string when{};
        std::string name{};
        bool taken = false;
    };
    struct historyCase {
        const char* name = "";
        std::vector<step> steps{};
        std::int64_t notBefore = 0;
    };
    const std::vector<historyCase> table{
        {"newer taken", {{"old", "manifest.json", true}, {"new", "manifest.json", true}}},
        {"older refused", {{"new", "manifest.json", true}, {"old", "manifest.json", false}}},
        {"older server information refused", {{"new", "server.json", true}, {"old", "server.json", false}}},
        {"same time, other content refused", {{"new", "manifest.json", true}, {"same-time", "manifest.json", false}}},
        {"the same document again", {{"new", "manifest.json", true}, {"new", "manifest.json", true}}},
        {"one record per document", {{"new", "server.json", true}, {"old", "manifest.json", true}}},
        {"no timestamp taken", {{"custom", "manifest.json", true}, {"custom", "manifest.json", true}}},
        {"a timestamp after none", {{"custom", "manifest.json", true}, {"old", "manifest.json", true}}},
        {"none after a timestamp", {{"old", "manifest.json", true}, {"custom", "manifest.json", false}}},
        {"the floor: older refused on a new installation",
         {{"old", "manifest.json", false}, {"new", "manifest.json", true}},
         newTime},
        {"the floor: no timestamp refused", {{"custom", "server.json", false}}, oldTime},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        test::fs::remove_all(test::u8path(inst));
        test::fs::create_directories(test::u8path(inst));
        for (const auto& s : c.steps) {
            SCOPED_TRACE(s.when + "/" + s.name);
            serveStamped(s.when, s.name);
            status st = take(s.name, c.notBefore);
            EXPECT_EQ(!st, s.taken) << (st ? st->text() : "taken");
            if (st) {
                EXPECT_EQ(st->kind(), errorKind::badSignature);
            }
        }
    }
}

// The refusal names both times, behind the document's address.
TEST_F(SignedHistory, ARefusalNamesBothTimes)
{
    serveStamped("new", "manifest.json");
    ASSERT_FALSE(take("manifest.json"));
    serveStamped("old", "manifest.json");
    status st = take("manifest.json");
    ASSERT_TRUE(st);
    EXPECT_EQ(st->text(), server.url("/patch/manifest.json") +
                              ": signature: signed at 1700000000, before the one taken already, signed at 1700086400");
    EXPECT_EQ(st->kind(), errorKind::badSignature);
}

// What is kept: the newest time and the digest of the document taken; a refusal or a document
// without a timestamp changes nothing, and without a timestamp nothing is written at all.
TEST_F(SignedHistory, TheStateFileHoldsTheNewestTaken)
{
    serveStamped("custom", "manifest.json");
    ASSERT_FALSE(take("manifest.json"));
    EXPECT_FALSE(platform::statPath(dir / "inst/.sorvan").ok());

    serveStamped("old", "server.json");
    ASSERT_FALSE(take("server.json"));
    serveStamped("new", "manifest.json");
    ASSERT_FALSE(take("manifest.json"));
    serveStamped("old", "manifest.json");
    ASSERT_TRUE(take("manifest.json"));
    auto kept = records();
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->size(), 2u);
    EXPECT_EQ(kept->at("manifest.json").timestamp, newTime);
    EXPECT_EQ(kept->at("manifest.json").sha256, sha256Hex(signedFixture("stamped/new/manifest.json")));
    EXPECT_EQ(kept->at("server.json").timestamp, oldTime);
    EXPECT_EQ(kept->at("server.json").sha256, sha256Hex(signedFixture("stamped/old/server.json")));
    EXPECT_FALSE(platform::statPath(signatureHistoryPath(inst) + ".tmp").ok());
}

// A state file that is gone or damaged counts as none: the first validly signed document is taken
// again (unless the build has a floor) and the file is written afresh.
TEST_F(SignedHistory, StateLostOrDamaged)
{
    struct lossCase {
        const char* name = "";
        std::optional<std::string> state{}; // nothing: the file removed
        std::int64_t notBefore = 0;
        bool oldTaken = false;
    };
    const std::vector<lossCase> table{
        {"removed", std::nullopt, 0, true},
        {"emptied", std::string(), 0, true},
        {"damaged", std::string("manifest.json 17000864"), 0, true},
        {"removed, with a floor", std::nullopt, newTime, false},
        {"damaged, with a floor", std::string("\xff\xfe garbage\n"), newTime, false},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        test::fs::remove_all(test::u8path(inst));
        test::fs::create_directories(test::u8path(inst));
        serveStamped("new", "manifest.json");
        ASSERT_FALSE(take("manifest.json"));
        if (c.state)
            test::writeFile(signatureHistoryPath(inst), *c.state);
        else
            ASSERT_FALSE(platform::removeEntry(signatureHistoryPath(inst)));
        serveStamped("old", "manifest.json");
        EXPECT_EQ(!take("manifest.json", c.notBefore), c.oldTaken);
        auto kept = records();
        if (c.oldTaken) {
            ASSERT_TRUE(kept);
            EXPECT_EQ(kept->at("manifest.json").timestamp, oldTime);
        }
    }
}

// Where the state cannot be written, the document is still taken: the history only loses its hold.
TEST_F(SignedHistory, AStateThatCannotBeWrittenTakesTheDocumentAndReportsTheWrite)
{
    test::writeFile(dir / "inst/.sorvan", "a file where the state folder would be");
    serveStamped("new", "manifest.json");
    signatureHistory history(inst, 0);
    auto m = fetchManifest(server.url("/patch"), 5s, test::fixtureTrust(), nullptr, history.check());
    ASSERT_TRUE(m.ok()) << m.err().text();
    status written = history.record();
    ASSERT_TRUE(written);
    EXPECT_EQ(written->kind(), errorKind::fileSystem);
}

// A signature made for the other document does not pass, even with its own document: the signed
// server information served as the manifest (it would decode as an empty one) and the other way.
TEST_F(SignedHistory, TheOtherDocumentWithItsOwnSignatureIsRefused)
{
    serveAt("/patch/manifest.json", "stamped/new/server.json");
    status asManifest = take("manifest.json");
    ASSERT_TRUE(asManifest);
    EXPECT_EQ(asManifest->kind(), errorKind::badSignature);
    EXPECT_EQ(asManifest->text(),
              server.url("/patch/manifest.json") + ": signature: made for \"server.json\", not \"manifest.json\"");

    serveAt("/server.json", "stamped/new/manifest.json");
    status asInfo = take("server.json");
    ASSERT_TRUE(asInfo);
    EXPECT_EQ(asInfo->kind(), errorKind::badSignature);
    EXPECT_EQ(asInfo->text(),
              server.url("/server.json") + ": signature: made for \"manifest.json\", not \"server.json\"");
    EXPECT_FALSE(platform::statPath(signatureHistoryPath(inst)).ok());
}

// ---- across processes: the update pass of another launcher -----------------------------------

// Each pass runs in a process of its own (sorvan-update-probe) with the fixture's key: what one
// pass took, the next one holds to, through the state file alone.
TEST_F(SignedHistory, KeptAcrossProcesses)
{
    const std::string probe = test::besideTestProgram(SORVAN_UPDATE_PROBE);
    for (const char* when : {"old", "new", "same-time", "custom"}) {
        testResponse file;
        file.body = signedFixture(std::string("stamped/patch/data/") + when + ".bin");
        server.serve(std::string("/patch/data/") + when + ".bin", file);
    }
    test::fs::create_directories(test::u8path(inst));
    auto pass = [&](const std::string& when, std::int64_t notBefore = 0) {
        serveStamped(when, "manifest.json");
        test::childProcess child(
            probe, {"pass", server.url("/patch"), inst, test::fixtureKey("a"), std::to_string(notBefore)});
        return child.wait();
    };
    auto installed = [&](const std::string& when) { return platform::statPath(inst + "/data/" + when + ".bin").ok(); };

    ASSERT_EQ(pass("new"), 0);
    EXPECT_TRUE(installed("new"));
    auto kept = records();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->at("manifest.json").timestamp, newTime);

    EXPECT_EQ(pass("old"), 1);
    EXPECT_FALSE(installed("old"));
    EXPECT_EQ(pass("same-time"), 1);
    EXPECT_FALSE(installed("same-time"));
    EXPECT_EQ(pass("custom"), 1);
    EXPECT_FALSE(installed("custom"));
    EXPECT_EQ(pass("new"), 0);
    EXPECT_EQ(records()->at("manifest.json").timestamp, newTime);

    // Lost state: the first signed manifest is taken again, unless the build has a floor.
    ASSERT_FALSE(platform::removeEntry(signatureHistoryPath(inst)));
    EXPECT_EQ(pass("old", newTime), 1);
    EXPECT_FALSE(installed("old"));
    EXPECT_EQ(pass("old"), 0);
    EXPECT_TRUE(installed("old"));
    EXPECT_EQ(records()->at("manifest.json").timestamp, oldTime);
}

} // namespace
} // namespace sorvan
