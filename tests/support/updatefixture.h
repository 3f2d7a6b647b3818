// Helpers shared by the updater tests: a scratch folder, a launcher server that publishes a
// manifest and its files, and snapshots of file trees.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "manifest/manifest.h"
#include "update/patch.h"
#include "platform/platform.h"
#include "update/sha256.h"
#include "testserver.h"

namespace sorvan::test {

namespace fs = std::filesystem;

inline fs::path u8path(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

// A fresh folder below the system's temporary folder, removed again at the end.
class scratchFolder {
public:
    explicit scratchFolder(const std::string& tag)
    {
        // Unique per run: the same test may run in several build trees at once.
        auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::random_device rd;
        path_ = (fs::temp_directory_path() /
                 ("sorvan-" + tag + "-" + (info ? std::string(info->name()) : std::string("x")) + "-" +
                  std::to_string(rd()) + std::to_string(rd())))
                    .string();
        std::error_code ec;
        fs::remove_all(path_, ec);
        fs::create_directories(path_);
    }
    ~scratchFolder()
    {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

// `size` bytes of a pattern that `seed` shifts: no two files of a test alike.
inline std::string pattern(std::size_t size, unsigned seed)
{
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 2654435761u + seed) >> 13);
    return s;
}

inline bool exists(const std::string& path) { return platform::statPath(path).ok(); }

// Content of a file, or nothing when it cannot be read.
inline std::optional<std::string> contentOf(const std::string& path)
{
    auto r = platform::readWholeFile(path);
    if (!r)
        return std::nullopt;
    return *r;
}

inline void writeFile(const std::string& path, const std::string& data)
{
    fs::create_directories(u8path(path).parent_path());
    ASSERT_FALSE(platform::writeWholeFile(path, data)) << path;
}

// The manifest document for `files`.
inline std::string manifestOf(const std::vector<patchFile>& files, const std::string& version = "1")
{
    std::string out = "{\"version\": " + jsonQuote(version) + ", \"files\": [";
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i)
            out += ", ";
        out += "{\"path\": " + jsonQuote(files[i].Path) + ", \"sha256\": " + jsonQuote(files[i].Sha256) +
               ", \"size\": " + std::to_string(files[i].Size);
        if (!files[i].BlockMap.empty())
            out += ", \"blockmap\": " + jsonQuote(files[i].BlockMap);
        out += "}";
    }
    return out + "]}";
}

// Publishes a manifest at "/patch/manifest.json"; `bodies` maps entry paths to the bytes served
// at their file addresses.
inline void publish(httpTestServer& server, const std::vector<patchFile>& files,
                    const std::map<std::string, std::string>& bodies)
{
    testResponse doc;
    doc.body = manifestOf(files);
    doc.contentType = "application/json";
    server.serve("/patch/manifest.json", doc);
    for (const auto& [path, body] : bodies) {
        testResponse r;
        r.body = body;
        server.serve(patchURL("/patch", path), r);
    }
}

// A file on the server that answers ranges as a server may: by the book ("Range: bytes=N-" with
// an "If-Range" that matches its ETag), or not at all, or with the wrong piece, or (a proxy's
// doing) every answer whole and coded with gzip, asked for or not. With a pace, the
// answer comes in 64 KiB pieces that far apart (chunked, as a slow line would bring it).
struct rangedFile {
    std::string body;
    std::string etag = "\"v1\"";
    enum class way {
        byTheBook,
        ignoresRanges,
        startsElsewhere,
        refuses,
        sendsOtherBytes,
        codesEverything,
        oneRangeForSeveral,
        refusesSeveral, // 416 to a request for several ranges, as Varnish answers
        wholeForSeveral // 200 and the whole file to several ranges, as nginx's cache while it fills
    } how = way::byTheBook;
    std::chrono::milliseconds pace{0};
    // Answers with a body end after this many of its bytes, the connection dropped there.
    std::size_t cutAfter = std::string::npos;

    testResponse answer(const testRequest& r) const
    {
        const std::string range = r.header("Range");
        std::size_t from = 0;
        testResponse out{200, {}};
        out.headers = {{"ETag", etag}};
        if (how == way::codesEverything) {
            out.body = body;
            out.gzip = true;
            return out;
        }
        const bool ranged =
            !range.empty() && how != way::ignoresRanges && (!r.hasHeader("If-Range") || r.header("If-Range") == etag);
        std::size_t to = body.size(); // one past the range's last byte
        const bool several = ranged && range.find(',') != std::string::npos;
        if (several && how == way::refusesSeveral)
            return testResponse{416, ""};
        if (several && how == way::wholeForSeveral)
            return paced(std::move(out), body);
        // Several ranges ("bytes=a-b,c-d"): one multipart/byteranges body, the parts in order.
        if (several && how != way::oneRangeForSeveral) {
            const std::string boundary = "sorvan-test-boundary";
            std::string asked = range.substr(range.find('=') + 1) + ",";
            std::string multipart;
            for (std::size_t at = 0, comma; (comma = asked.find(',', at)) != std::string::npos; at = comma + 1) {
                const std::string one = asked.substr(at, comma - at);
                std::size_t a = std::stoul(one), b = std::stoul(one.substr(one.find('-') + 1)) + 1;
                if (how == way::startsElsewhere && at == 0)
                    a /= 2;
                std::string bytes = body.substr(a, b - a);
                if (how == way::sendsOtherBytes)
                    bytes.assign(bytes.size(), 'x');
                multipart += "--" + boundary + "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes " +
                             std::to_string(a) + "-" + std::to_string(b - 1) + "/" + std::to_string(body.size()) +
                             "\r\n\r\n" + bytes + "\r\n";
            }
            testResponse parts{206, {}};
            parts.contentType = "multipart/byteranges; boundary=" + boundary;
            parts.headers = {{"ETag", etag}};
            return paced(std::move(parts), multipart + "--" + boundary + "--\r\n");
        }
        if (ranged) {
            // "bytes=N-" or "bytes=N-M".
            const std::string asked = range.substr(range.find('=') + 1);
            from = std::stoul(asked);
            if (const auto dash = asked.find('-'); dash + 1 < asked.size())
                to = std::min<std::size_t>(to, std::stoul(asked.substr(dash + 1)) + 1);
            if (how == way::refuses || from >= body.size())
                return testResponse{416, ""};
            if (how == way::startsElsewhere)
                from /= 2;
            out.status = 206;
            out.headers.push_back({"Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(to - 1) +
                                                        "/" + std::to_string(body.size())});
        }
        std::string rest = body.substr(from, to - from);
        if (ranged && how == way::sendsOtherBytes)
            rest.assign(rest.size(), 'x');
        return paced(std::move(out), std::move(rest));
    }

    // `out` with `bytes` as its body: at once, or in paced pieces, or cut short.
    testResponse paced(testResponse out, std::string bytes) const
    {
        if (pace.count() == 0 && cutAfter == std::string::npos) {
            out.body = std::move(bytes);
            return out;
        }
        out.dropAtEnd = cutAfter < bytes.size();
        bytes.resize(std::min(bytes.size(), cutAfter));
        out.stream = [bytes, pace = pace](std::size_t i, std::string& piece) {
            const std::size_t step = 64 * 1024;
            if (i * step >= bytes.size())
                return false;
            std::this_thread::sleep_for(pace);
            piece = bytes.substr(i * step, step);
            return true;
        };
        return out;
    }
};

// An entry whose digest and size match `body`.
inline patchFile entryFor(const std::string& path, const std::string& body)
{
    return patchFile{path, sha256Hex(body), static_cast<std::int64_t>(body.size())};
}

// Collects progress reports.
struct reportLog {
    std::vector<std::string> texts;
    progressReporter reporter()
    {
        return [this](const std::string& t) { texts.push_back(t); };
    }
};

// Every entry below `root` (relative "/" path -> content, or "<dir>" for folders), but for the
// launcher's index of verified files (and its state folder when that holds nothing else), which
// tests of the index read themselves.
inline std::map<std::string, std::string> snapshot(const std::string& root)
{
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(u8path(root), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        auto u = it->path().lexically_relative(u8path(root)).generic_u8string();
        std::string rel(u.begin(), u.end());
        if (it->is_directory()) {
            out[rel] = "<dir>";
        } else {
            auto u8 = it->path().u8string();
            out[rel] = contentOf(std::string(u8.begin(), u8.end())).value_or("<unreadable>");
        }
    }
    for (auto it = out.begin(); it != out.end();) {
        const fs::path rel = u8path(it->first);
        const bool isIndex =
            rel.parent_path().filename() == ".sorvan" && (rel.filename() == "index" || rel.filename() == "index.tmp");
        it = isIndex ? out.erase(it) : std::next(it);
    }
    for (auto it = out.begin(); it != out.end();) {
        const std::string& rel = it->first;
        const bool stateFolder =
            it->second == "<dir>" &&
            (rel == ".sorvan" || (rel.size() > 8 && rel.compare(rel.size() - 8, 8, "/.sorvan") == 0));
        auto next = std::next(it);
        const bool empty = next == out.end() || next->first.compare(0, rel.size() + 1, rel + "/") != 0;
        it = stateFolder && empty ? out.erase(it) : next;
    }
    return out;
}

} // namespace sorvan::test
