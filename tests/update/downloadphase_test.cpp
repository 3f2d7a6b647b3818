// The download phase with mirrors: files spread over the manifest's mirrors, a failing mirror set
// aside and its file continued from the next source, the pass's error once every source failed.

#include "update/downloadphase.h"

#include "base/log.h"
#include "update/blockmap.h"
#include "updatefixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvan {
namespace {

using namespace std::chrono_literals;
using test::contentOf;
using test::httpTestServer;
using test::pattern;
using test::rangedFile;
using test::rawConnection;
using test::rawTestServer;
using test::testRequest;
using test::testResponse;
using test::writeFile;

// The manifest of `files` naming the objects folder "objects" (unless `objects` is false) and
// `mirrors`.
std::string mirroredManifest(const std::vector<patchFile>& files, const std::vector<std::string>& mirrors,
                             bool objects = true)
{
    std::string doc = test::manifestOf(files);
    doc.pop_back();
    if (objects)
        doc += ", \"objects\": \"objects\"";
    doc += ", \"mirrors\": [";
    for (std::size_t i = 0; i < mirrors.size(); ++i)
        doc += std::string(i ? ", " : "") + "{\"url\": " + jsonQuote(mirrors[i]) + "}";
    return doc + "]}";
}

std::string mirroredManifest(const std::map<std::string, std::string>& bodies, const std::vector<std::string>& mirrors,
                             bool objects = true)
{
    std::vector<patchFile> files;
    for (const auto& [path, body] : bodies)
        files.push_back(test::entryFor(path, body));
    return mirroredManifest(files, mirrors, objects);
}

// Serves `doc` as the manifest at "/patch/manifest.json".
void serveManifest(httpTestServer& server, std::string doc)
{
    testResponse r{200, std::move(doc)};
    r.contentType = "application/json";
    server.serve("/patch/manifest.json", r);
}

// Serves each body at its object address below `base` ("/patch" at the origin, "/m" on a mirror).
void serveObjects(httpTestServer& server, const std::string& base, const std::map<std::string, std::string>& bodies)
{
    for (const auto& [path, body] : bodies)
        server.serve(objectURL(base, "objects", sha256Hex(body)), test::answer(200, body));
}

// Requests for objects (not documents) that `server` received.
std::vector<testRequest> objectRequests(const httpTestServer& server)
{
    std::vector<testRequest> out;
    for (const auto& r : server.requests())
        if (r.path().find("/objects/") != std::string::npos)
            out.push_back(r);
    return out;
}

bool logged(const capturedLog& log, const std::string& text)
{
    for (const auto& l : log.lines())
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

std::string joined(const capturedLog& log)
{
    std::string out;
    for (const auto& l : log.lines())
        out += l + "\n";
    return out;
}

class Mirrors : public ::testing::Test {
protected:
    std::string folder() const { return dir_ / "inst"; }
    std::string local(const std::string& rel) const { return dir_ / ("inst/" + rel); }

    // The origin serves the manifest (naming `mirrors`) and every object itself.
    void publish(const std::map<std::string, std::string>& bodies, const std::vector<std::string>& mirrors,
                 bool objects = true)
    {
        serveManifest(origin_, mirroredManifest(bodies, mirrors, objects));
        serveObjects(origin_, "/patch", bodies);
        for (const auto& [path, body] : bodies)
            origin_.serve(patchURL("/patch", path), test::answer(200, body));
    }

    // "big.pak" of 512 KiB, its old copy in the installation 100 bytes off at `at`; the new one
    // and its block map served by `server` below `base`. Its entry.
    patchFile bigFileWithMap(httpTestServer& server, const std::string& base, unsigned seed, std::size_t at)
    {
        fresh_ = pattern(512 * 1024, seed);
        std::string old = fresh_;
        for (std::size_t i = at; i < at + 100; ++i)
            old[i] = 'o';
        writeFile(local("big.pak"), old);
        const std::string map = encodeBlockMap(mapOf(fresh_, 16 * 1024));
        patchFile entry = test::entryFor("big.pak", fresh_);
        entry.BlockMap = sha256Hex(map);
        server.serve(objectURL(base, "objects", entry.Sha256),
                     [fresh = fresh_](const testRequest& r) { return rangedFile{fresh}.answer(r); });
        server.serve(base + "/blockmaps/" + entry.Sha256, test::answer(200, map));
        return entry;
    }

    void serveMirrored(const std::vector<patchFile>& files, const std::vector<std::string>& mirrors)
    {
        serveManifest(origin_, mirroredManifest(files, mirrors));
    }

    status pass(passContext context = {})
    {
        return applyPatches(origin_.url("/patch"), folder(), test::reportLog().reporter(), context);
    }

    test::scratchFolder dir_{"mirrors"};
    httpTestServer origin_;
    std::string fresh_; // the big file's new bytes
};

TEST_F(Mirrors, FilesSpreadOverTheMirrorsAndThePatchAddressServesOnlyTheDocuments)
{
    std::map<std::string, std::string> bodies;
    for (int i = 0; i < 12; ++i)
        bodies["data/f" + std::to_string(i) + ".pak"] = pattern(20000, static_cast<unsigned>(i));
    std::vector<std::unique_ptr<httpTestServer>> mirrors;
    std::vector<std::string> urls;
    for (int m = 0; m < 3; ++m) {
        mirrors.push_back(std::make_unique<httpTestServer>());
        serveObjects(*mirrors.back(), "/m", bodies);
        urls.push_back(mirrors.back()->url("/m"));
    }
    publish(bodies, urls);
    capturedLog log;
    ASSERT_FALSE(pass());
    for (const auto& [path, body] : bodies)
        EXPECT_EQ(contentOf(local(path)), body) << path;
    EXPECT_TRUE(objectRequests(origin_).empty()) << "the patch address is the last resort";
    for (std::size_t m = 0; m < mirrors.size(); ++m) {
        EXPECT_EQ(objectRequests(*mirrors[m]).size(), 4u) << "an even share of the bytes for " << urls[m];
        EXPECT_TRUE(logged(log, "; from " + urls[m])) << joined(log);
    }
    EXPECT_TRUE(logged(log, "update: files from 3 mirror(s) in this pass's order, the patch address last:"));
}

TEST_F(Mirrors, WithoutObjectsTheMirrorsAreNeverAsked)
{
    const std::map<std::string, std::string> bodies{{"a.pak", "content a"}};
    httpTestServer mirror;
    serveObjects(mirror, "/m", bodies);
    publish(bodies, {mirror.url("/m")}, false);
    capturedLog log;
    ASSERT_FALSE(pass());
    EXPECT_EQ(contentOf(local("a.pak")), "content a");
    EXPECT_TRUE(mirror.requests().empty());
    EXPECT_EQ(origin_.hits("/patch/a.pak"), 1u);
    EXPECT_TRUE(logged(log, "update: the manifest's mirrors are passed over: it names no objects")) << joined(log);
}

// One mirror that fails the file in its own way: it is set aside, and the file comes from the
// patch address, continuing what the mirror had sent where it sent any.
TEST(MirrorFailover, EachFailureSetsTheMirrorAsideAndTheFileGoesOnFromTheNext)
{
    const std::string body = pattern(256 * 1024, 5);
    const std::string sha = sha256Hex(body);
    const std::string object = objectURL("/m", "objects", sha);
    const std::string half = body.substr(0, body.size() / 2);
    const std::string head = rawTestServer::head(200, {}, static_cast<long long>(body.size()));
    enum class first { nothing, cutByTheOrigin };
    const struct {
        const char* name;
        std::function<testResponse(const testRequest&)> answer; // the mirror's (when no raw script)
        rawTestServer::script raw;                              // or a raw one
        bool closedPort = false;
        first before = first::nothing; // what an earlier pass left
        bool continued = false;        // the patch address is asked for the rest only
    } cases[] = {
        {"cannot connect", nullptr, nullptr, true},
        {"404",
         [](const testRequest&) {
             return testResponse{404, "no"};
         },
         nullptr},
        {"500",
         [](const testRequest&) {
             return testResponse{500, "no"};
         },
         nullptr},
        {"busy, however long it asks to wait",
         [](const testRequest&) {
             testResponse busy{503, ""};
             busy.headers = {{"Retry-After", "3600"}};
             return busy;
         },
         nullptr},
        {"other bytes",
         [&](const testRequest&) {
             return testResponse{200, std::string(body.size(), 'x')};
         },
         nullptr},
        {"the line goes down halfway",
         [&](const testRequest& r) {
             rangedFile f{body};
             f.cutAfter = half.size();
             return f.answer(r);
         },
         nullptr, false, first::nothing, true},
        {"goes quiet halfway", nullptr, rawTestServer::sendThenHold(head + half), false, first::nothing, true},
        {"a continuation from elsewhere",
         [&](const testRequest& r) {
             rangedFile f{body};
             f.how = rangedFile::way::startsElsewhere;
             return f.answer(r);
         },
         nullptr, false, first::cutByTheOrigin, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::scratchFolder dir("failover");
        const std::string folder = dir / "inst";
        httpTestServer origin;
        std::optional<httpTestServer> mirror;
        std::optional<rawTestServer> raw;
        std::string url;
        if (c.raw) {
            raw.emplace(c.raw);
            url = raw->url("/m");
        } else {
            mirror.emplace();
            url = mirror->url("/m");
            if (c.answer)
                mirror->serve(object, c.answer);
            if (c.closedPort)
                mirror.reset(); // nothing listens there any more
        }
        const std::map<std::string, std::string> bodies{{"big.pak", body}};
        passContext context;
        context.limits.stall = 1s;
        if (c.before == first::cutByTheOrigin) {
            // An earlier pass from the patch address alone, its line cut halfway: the part stays.
            serveManifest(origin, mirroredManifest(bodies, {}));
            origin.serve(objectURL("/patch", "objects", sha), [&](const testRequest& r) {
                rangedFile f{body};
                f.cutAfter = half.size();
                return f.answer(r);
            });
            ASSERT_TRUE(applyPatches(origin.url("/patch"), folder, {}, context));
        }
        serveManifest(origin, mirroredManifest(bodies, {url}));
        origin.serve(objectURL("/patch", "objects", sha),
                     [&](const testRequest& r) { return rangedFile{body}.answer(r); });
        capturedLog log;
        const auto start = std::chrono::steady_clock::now();
        status st = applyPatches(origin.url("/patch"), folder, {}, context);
        ASSERT_FALSE(st) << st->text() << "\n" << joined(log);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "no long wait for a failing mirror";
        EXPECT_EQ(contentOf(folder + "/big.pak"), body);
        EXPECT_TRUE(logged(log, "source " + url + ": set aside for this pass after big.pak")) << joined(log);
        const auto asked = objectRequests(origin);
        ASSERT_FALSE(asked.empty());
        const std::string range = asked.back().header("Range");
        if (c.continued) {
            ASSERT_EQ(range.rfind("bytes=", 0), 0u) << "the part is continued";
            EXPECT_GT(std::stoll(range.substr(6)), 0) << range;
        } else {
            EXPECT_EQ(range, "") << "nothing kept from the mirror";
        }
    }
}

TEST(MirrorFailover, EverySourceFailingFailsThePassNamingTheFileAndTheLastCause)
{
    test::scratchFolder dir("allfail");
    const std::string folder = dir / "inst";
    writeFile(folder + "/big.pak", "old bytes");
    const std::string body = pattern(50000, 9);
    const std::map<std::string, std::string> bodies{{"big.pak", body}};
    httpTestServer origin, m1, m2;
    m1.serve(objectURL("/m", "objects", sha256Hex(body)), testResponse{200, std::string(body.size(), 'x')});
    serveManifest(origin, mirroredManifest(bodies, {m1.url("/m"), m2.url("/m")}));
    origin.serve(objectURL("/patch", "objects", sha256Hex(body)), testResponse{500, "down"});
    capturedLog log;
    status st = applyPatches(origin.url("/patch"), folder, {}, {});
    ASSERT_TRUE(st);
    EXPECT_EQ(st->kind(), errorKind::httpStatus);
    EXPECT_EQ(st->text(), "big.pak: HTTP 500") << joined(log);
    for (const auto* m : {&m1, &m2})
        EXPECT_TRUE(logged(log, "source " + m->url("/m") + ": set aside for this pass after big.pak")) << joined(log);
    EXPECT_EQ(contentOf(folder + "/big.pak"), "old bytes") << "a wrong copy never takes the file's place";
}

// Two files: every mirror sends wrong bytes, and so does the patch address for one of them. The
// pass fails and neither file's old copy is touched: no mirror gets a wrong file in place.
TEST(MirrorFailover, WrongBytesFromEverySourceNeverTakeAFilesPlace)
{
    test::scratchFolder dir("wrong");
    const std::string folder = dir / "inst";
    const std::map<std::string, std::string> bodies{{"a.pak", pattern(30000, 1)}, {"b.pak", pattern(30000, 2)}};
    for (const auto& [path, body] : bodies)
        writeFile(folder + "/" + path, "old " + path);
    httpTestServer origin, mirror;
    for (const auto& [path, body] : bodies)
        mirror.serve(objectURL("/m", "objects", sha256Hex(body)), testResponse{200, std::string(body.size(), 'x')});
    serveManifest(origin, mirroredManifest(bodies, {mirror.url("/m")}));
    origin.serve(objectURL("/patch", "objects", sha256Hex(bodies.at("a.pak"))), testResponse{200, bodies.at("a.pak")});
    origin.serve(objectURL("/patch", "objects", sha256Hex(bodies.at("b.pak"))),
                 testResponse{200, std::string(30000, 'y')});
    passContext context;
    context.downloads = 1;
    status st = applyPatches(origin.url("/patch"), folder, {}, context);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->kind(), errorKind::digestMismatch) << st->text();
    EXPECT_EQ(st->text().rfind("b.pak: ", 0), 0u) << st->text();
    for (const auto& [path, body] : bodies)
        EXPECT_EQ(contentOf(folder + "/" + path), "old " + path);
}

// Block maps and delta ranges come from the file's mirror, as its whole bytes would.
TEST_F(Mirrors, ADeltaTakesItsMapAndRangesFromTheMirror)
{
    httpTestServer mirror;
    serveMirrored({bigFileWithMap(mirror, "/m", 3, 100000)}, {mirror.url("/m")});
    capturedLog log;
    ASSERT_FALSE(pass()) << joined(log);
    EXPECT_EQ(contentOf(local("big.pak")), fresh_);
    EXPECT_EQ(origin_.requests().size(), 1u) << "the manifest only";
    ASSERT_EQ(objectRequests(mirror).size(), 1u);
    EXPECT_NE(objectRequests(mirror)[0].header("Range"), "") << "ranges, not the whole file";
    EXPECT_TRUE(logged(log, "bytes taken from the old copy")) << joined(log);
}

// A mirror that cannot be reached leaves the delta to the next source: the map and the ranges
// come from there, not the whole file.
TEST_F(Mirrors, ADeltaGoesOnFromTheNextSourceWhenAMirrorCannotBeReached)
{
    std::string gone;
    {
        httpTestServer mirror;
        gone = mirror.url("/m");
    } // nothing listens there any more
    serveMirrored({bigFileWithMap(origin_, "/patch", 4, 300000)}, {gone});
    capturedLog log;
    ASSERT_FALSE(pass()) << joined(log);
    EXPECT_EQ(contentOf(local("big.pak")), fresh_);
    EXPECT_TRUE(logged(log, "source " + gone + ": set aside for this pass after big.pak")) << joined(log);
    ASSERT_EQ(objectRequests(origin_).size(), 1u) << joined(log);
    EXPECT_NE(objectRequests(origin_)[0].header("Range"), "") << "ranges, not the whole file";
    EXPECT_TRUE(logged(log, "bytes taken from the old copy")) << joined(log);
}

} // namespace
} // namespace sorvan
