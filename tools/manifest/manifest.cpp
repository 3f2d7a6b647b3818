// The operators' manifest tool: walks a patch folder, hashes its files in parallel and writes
// "manifest.json" atomically (a temporary file renamed over the old one).

#include "manifest/manifest.h"
#include "manifest/objects.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "update/blockmap.h"
#include "update/filehasher.h"
#include "update/sha256.h"
#include "update/sources.h"
#include "platform/platform.h"
#include "base/paths.h"
#include "base/utf8.h"

namespace sorvan {

namespace {

namespace fs = std::filesystem;

// Texts are UTF-8 throughout; std::filesystem would use the ANSI code page on Windows otherwise.
fs::path fromUtf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string toUtf8(const fs::path& p)
{
    std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

std::string genericUtf8(const fs::path& p)
{
    std::u8string u = p.generic_u8string();
    return std::string(u.begin(), u.end());
}

std::string mib(std::uint64_t bytes)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return buf;
}

// Whether the canonical path `p` is `root` or lies below it.
bool isWithin(const fs::path& p, const fs::path& root)
{
    const fs::path rel = p.lexically_relative(root);
    return !rel.empty() && *rel.begin() != "..";
}

// The walk through a patch folder. Links are followed, to files and folders alike, as long as
// they lead to somewhere inside the folder: the web server that serves it follows them too, and
// a folder skipped in silence would never reach the players. A link that leads outside, or back
// to a folder the walk is inside of, is an error.
struct folderWalk {
    const fs::path& realRoot;
    const std::vector<std::string>& skip;
    std::vector<manifestEntry>& entries;
    std::vector<std::string>& full;
    std::vector<fs::path> inside; // canonical paths of the folders being walked

    std::optional<error> into(const fs::path& dir, const fs::path& rel)
    {
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const fs::directory_entry& de = *it;
            const fs::path path = de.path();
            std::string relText = genericUtf8(rel / path.filename());
            if (std::find(skip.begin(), skip.end(), relText) != skip.end())
                continue; // the tool's own files, whatever they are
            auto st = de.status(ec);
            if (ec)
                return error("cannot read " + toUtf8(path) + ": " + ec.message());
            const bool link = de.is_symlink(ec);
            if (ec)
                return error("cannot read " + toUtf8(path) + ": " + ec.message());
            if (!fs::is_directory(st) && !fs::is_regular_file(st))
                continue; // devices, pipes and sockets are no patch files
            fs::path real;
            if (link || fs::is_directory(st)) {
                real = fs::canonical(path, ec);
                if (ec)
                    return error("cannot read " + toUtf8(path) + ": " + ec.message());
                if (link && !isWithin(real, realRoot) && real != realRoot)
                    return error("link leads outside the patch folder: " + toUtf8(path) + " -> " + toUtf8(real));
            }
            if (fs::is_directory(st)) {
                if (std::find(inside.begin(), inside.end(), real) != inside.end())
                    return error("link loop: " + toUtf8(path) + " leads back to " + toUtf8(real));
                inside.push_back(real);
                auto failed = into(path, rel / path.filename());
                inside.pop_back();
                if (failed)
                    return failed;
                continue;
            }
            if (!utf8::isValid(relText))
                return error("file name is not UTF-8 text, the manifest cannot name it: " + toUtf8(path));
            std::uint64_t size = de.file_size(ec);
            if (ec)
                return error("cannot read " + toUtf8(path) + ": " + ec.message());
            entries.push_back({std::move(relText), std::string(), size});
            full.push_back(toUtf8(path));
        }
        if (ec)
            return error("cannot read folder " + toUtf8(dir) + ": " + ec.message());
        return std::nullopt;
    }
};

bool isDigestName(std::string_view name)
{
    return name.size() == 64 && name.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A block map, or the temporary file it is written to first.
bool isMapFile(std::string_view rel, bool isFolder)
{
    if (isFolder)
        return false;
    if (rel.ends_with(".tmp"))
        rel.remove_suffix(4);
    return isDigestName(rel);
}

// The tool's own folders at the top of a patch folder: never listed, never game files, holding
// nothing but the files the tool writes there, which it may replace and remove. Every rule about
// them (the listing, the check before anything is written, the pruning) reads this table.
struct ownFolder {
    std::string_view name;
    std::string_view holds; // what, as a message names it
    // Whether the path inside it ("/" between names) is the tool's, a file or a folder.
    bool (*owns)(std::string_view rel, bool isFolder);
};
constexpr ownFolder ownFolders[] = {
    {blockMapsFolder, "block maps", isMapFile},
    {objectsFolder, "objects (copies of the files named by their SHA-256)", isObjectPath},
};

const ownFolder& blockMapsOwnFolder() { return ownFolders[0]; }

// An error unless everything inside the folder `f` (`path`, `rel` below it) is the tool's own.
std::optional<error> checkOwnEntries(const ownFolder& f, const fs::path& path, const std::string& rel)
{
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = toUtf8(it->path().filename());
        const std::string inside = rel.empty() ? name : rel + "/" + name;
        const fs::file_status st = it->symlink_status(ec);
        if (ec)
            return error("cannot read " + toUtf8(it->path()) + ": " + ec.message());
        const bool folder = fs::is_directory(st);
        if (fs::is_symlink(st) || !(folder || fs::is_regular_file(st)) || !f.owns(inside, folder))
            return error(std::string(f.name) + "/" + inside + ": \"" + std::string(f.name) +
                         "/\" is the tool's own folder of " + std::string(f.holds) +
                         " and may hold nothing else; move it out of there");
        if (folder)
            if (auto failed = checkOwnEntries(f, it->path(), inside))
                return failed;
    }
    if (ec)
        return error("cannot read folder " + toUtf8(path) + ": " + ec.message());
    return std::nullopt;
}

// Checks the tool's own folders of the patch folder before anything is written or removed: each
// is missing, or a real folder inside it (never a link or junction that leads elsewhere, whose
// files would be pruned) holding only the tool's files. A game folder of such a name would be
// neither listed nor kept.
std::optional<error> checkOwnFolders(const std::string& folder)
{
    const fs::path root = fromUtf8(folder);
    for (const auto& f : ownFolders) {
        const fs::path path = root / fromUtf8(std::string(f.name));
        std::error_code ec;
        const fs::file_status st = fs::symlink_status(path, ec);
        if (st.type() == fs::file_type::not_found)
            continue;
        if (ec)
            return error("cannot read " + toUtf8(path) + ": " + ec.message());
        const fs::path real = fs::canonical(path, ec);
        const fs::path realRoot = ec ? fs::path() : fs::canonical(root, ec);
        if (fs::is_symlink(st) || !fs::is_directory(st) || ec || real != realRoot / path.filename())
            return error(toUtf8(path) + ": the tool keeps its " + std::string(f.holds) + " in \"" +
                         std::string(f.name) + "/\", which must be a real folder inside the patch folder or nothing");
        if (auto failed = checkOwnEntries(f, path, std::string()))
            return failed;
    }
    return std::nullopt;
}

const char usage[] =
    "Usage: sorvan-manifest PATCH_FOLDER [--version TEXT] [--output FILE|-] [--strict]\n"
    "                      [--maps-from MIB] [--block-size BYTES] [--no-objects]\n"
    "                      [--keep-objects DAYS] [--mirror URL]...\n"
    "       sorvan-manifest PATCH_FOLDER --check\n";

const char helpText[] =
    "Writes the patch manifest that the Sorvan launcher reads: every file below PATCH_FOLDER\n"
    "with its path (relative, \"/\" between names), its SHA-256 and its size, sorted by path.\n"
    "\n"
    "  --version TEXT   the manifest's \"version\" text (default: empty)\n"
    "  --output FILE    where to write it (default: PATCH_FOLDER/manifest.json);\n"
    "                   \"-\" writes to standard output; a device or a pipe is written\n"
    "                   into, a folder or any other special file refused\n"
    "  --strict         write nothing when there is a warning (exit code 1)\n"
    "  --check          check the folder and write nothing at all (no manifest, no block\n"
    "                   maps, none removed): exit code 1 on any warning or error, 0 when clean\n"
    "  --maps-from MIB  files of at least MIB MiB get a block map (default 16; 0: none)\n"
    "  --block-size N   the maps' block size in bytes (default 4096)\n"
    "  --no-objects     no objects: launchers fetch every file by its path\n"
    "  --keep-objects DAYS\n"
    "                   objects no manifest names any more go after this many days\n"
    "                   (default 7; 0: at once)\n"
    "  --mirror URL     an http or https address holding a copy of PATCH_FOLDER's objects/ and\n"
    "                   blockmaps/; launchers fetch files from mirrors first (repeatable)\n"
    "  --help           this text\n"
    "\n"
    "The manifest itself is never listed: neither a \"manifest.json\" at the top of the folder\n"
    "nor the output file, nor their minisign signatures (\".minisig\"). The file is written\n"
    "under a temporary name and renamed into place, so a web server never serves half of it.\n"
    "Links inside the folder are followed, to files and folders alike; a link that leads\n"
    "outside it, or back into a folder it is in, is an error.\n"
    "Warnings (standard error) name the files that Windows cannot hold: a device name such as\n"
    "\"aux.txt\" or \"con\", a name ending in a dot or a blank, a \":\"; and files whose paths\n"
    "differ only in letter case, which are one file on Windows.\n"
    "A block map lets a launcher that holds an older copy of a big file fetch only the blocks that\n"
    "changed. Maps go to PATCH_FOLDER/blockmaps/, named by their file's SHA-256, and are never\n"
    "listed; the manifest entry names its map's SHA-256 (\"blockmap\"). Maps no entry names are\n"
    "removed. A map is about 0.3 % of its file; any static server that answers byte ranges\n"
    "serves them. \"blockmaps\" is the tool's own: it must be a real folder (not a link) holding\n"
    "only maps, else the tool stops before it writes or removes anything.\n"
    "Every listed file is also published as its object, objects/<first two hex digits>/<SHA-256>\n"
    "(a hard link where the file system allows, else a copy), and the manifest says so: launchers\n"
    "that know it fetch files from those addresses, which never change, so any cache may keep them\n"
    "for ever; older launchers go on fetching by path. An object no manifest names any more is\n"
    "noted in objects/unnamed and removed after --keep-objects days, so launchers that read the\n"
    "manifest naming it can finish. Replace files by writing new ones and renaming them (rsync and\n"
    "cp --remove-destination do): a file overwritten in place changes its hard-linked object too,\n"
    "which the tool then removes.\n"
    "Serve PATCH_FOLDER at <server>:8088/patch/.\n";

// Warnings about the listed paths that a Windows installation cannot hold as listed.
std::vector<std::string> windowsWarnings(const std::vector<manifestEntry>& files)
{
    std::vector<std::string> warnings;
    std::map<std::string, const std::string*> byKey;
    for (const auto& f : files) {
        if (auto problem = windowsNameProblem(f.path))
            warnings.push_back(f.path + ": " + *problem);
        auto [it, added] = byKey.emplace(sameFileKey(f.path, pathFlavour::windows), &f.path);
        if (!added)
            warnings.push_back(f.path + ": differs from " + *it->second + " only in letter case, one file on Windows");
    }
    return warnings;
}

} // namespace

std::string jsonQuote(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += ch;
            }
        }
    }
    out += '"';
    return out;
}

std::string manifestJSON(const std::string& version, const std::vector<manifestEntry>& files,
                         const std::string& objects, const std::vector<std::string>& mirrors)
{
    std::string out = "{\n  \"version\": " + jsonQuote(version) + ",\n";
    if (!objects.empty())
        out += "  \"objects\": " + jsonQuote(objects) + ",\n";
    if (!mirrors.empty()) {
        out += "  \"mirrors\": [";
        for (std::size_t i = 0; i < mirrors.size(); ++i)
            out += std::string(i ? ", " : "") + "{\"url\": " + jsonQuote(mirrors[i]) + "}";
        out += "],\n";
    }
    out += "  \"files\": [";
    for (std::size_t i = 0; i < files.size(); ++i) {
        out += i == 0 ? "\n" : ",\n";
        out += "    {\"path\": " + jsonQuote(files[i].path) + ", \"sha256\": " + jsonQuote(files[i].sha256) +
               ", \"size\": " + std::to_string(files[i].size);
        if (!files[i].blockMap.empty())
            out += ", \"blockmap\": " + jsonQuote(files[i].blockMap);
        out += "}";
    }
    out += files.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

result<std::vector<manifestEntry>> scanPatchFolder(const std::string& folder, const std::vector<std::string>& skip,
                                                   unsigned threads,
                                                   const std::function<void(const scanProgress&)>& progress)
{
    const fs::path root = fromUtf8(folder);
    std::error_code ec;
    auto rootStatus = fs::status(root, ec);
    if (ec)
        return error("cannot read folder " + folder + ": " + ec.message());
    if (!fs::is_directory(rootStatus))
        return error("not a folder: " + folder);

    std::vector<manifestEntry> entries;
    std::vector<std::string> full; // the file's own path, for reading
    fs::path realRoot = fs::canonical(root, ec);
    if (ec)
        return error("cannot read folder " + folder + ": " + ec.message());
    folderWalk walk{realRoot, skip, entries, full, {realRoot}};
    if (auto failed = walk.into(root, fs::path()))
        return *failed;

    // Sort by path bytes, carrying each file's own path along.
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return entries[a].path < entries[b].path; });
    std::vector<manifestEntry> sorted;
    std::vector<std::string> sortedFull;
    sorted.reserve(entries.size());
    sortedFull.reserve(entries.size());
    for (std::size_t i : order) {
        sorted.push_back(std::move(entries[i]));
        sortedFull.push_back(std::move(full[i]));
    }

    scanProgress total;
    total.files = sorted.size();
    for (const auto& e : sorted)
        total.bytes += e.size;

    std::atomic<std::size_t> filesDone{0};
    std::atomic<std::uint64_t> bytesDone{0};
    hashOptions options;
    options.threads = threads;
    options.stopAtFailure = true;
    options.onFileDone = [&](std::size_t i) {
        bytesDone.fetch_add(sorted[i].size);
        filesDone.fetch_add(1);
    };
    // This thread only watches the hashing threads, and tells the progress now and then.
    options.watch = [&] {
        if (!progress)
            return;
        scanProgress now = total;
        now.filesDone = filesDone.load();
        now.bytesDone = bytesDone.load();
        progress(now);
    };
    hashedFiles hashed = hashFiles(sortedFull, options);
    if (hashed.firstFailure) {
        const std::size_t i = *hashed.firstFailure;
        return error("cannot read " + sortedFull[i] + ": " + hashed.files[i].failure->text());
    }
    for (std::size_t i = 0; i < sorted.size(); ++i)
        sorted[i].sha256 = std::move(hashed.files[i].sha256);
    return sorted;
}

status writeBlockMaps(const std::string& folder, std::vector<manifestEntry>& entries, std::uint64_t mapsFrom,
                      std::uint32_t blockSize)
{
    if (auto failed = checkOwnFolders(folder))
        return failed;
    const ownFolder& own = blockMapsOwnFolder();
    const fs::path maps = fromUtf8(folder) / blockMapsFolder;
    std::vector<std::string> named;
    for (auto& e : entries) {
        if (e.size < mapsFrom || e.size < 4 * std::uint64_t(blockSize))
            continue;
        const std::string path = toUtf8(maps / e.sha256);
        // A map made before for these very bytes (the name is their digest) and this block size.
        std::string bytes;
        if (auto in = platform::file::openRead(path)) {
            std::string text;
            char buffer[1 << 16];
            for (;;) {
                auto n = in->read(buffer, sizeof buffer);
                if (!n || *n == 0 || text.size() > largestMapFor(e.size))
                    break;
                text.append(buffer, *n);
            }
            if (auto map = decodeBlockMap(text, e.size); map && map->blockSize == blockSize)
                bytes = std::move(text);
        }
        if (bytes.empty()) {
            auto map = mapOfFile(toUtf8(fromUtf8(folder) / fromUtf8(e.path)), blockSize);
            if (!map)
                return error::wrap("block map of " + e.path, map.err());
            bytes = encodeBlockMap(*map);
            // Past what a launcher takes (a file of more than about 16 GiB in blocks of 4 KiB): no
            // map, the file is fetched whole; a larger block size makes a smaller map.
            if (bytes.size() > largestMapFor(e.size))
                continue;
            if (auto st = platform::makeDirs(toUtf8(maps)))
                return st;
            // Written under a temporary name, exclusively, and renamed: a server never serves half.
            const std::string temporary = path + ".tmp";
            auto temp = platform::file::createFresh(temporary);
            status written = temp ? temp->writeAll(bytes.data(), bytes.size()) : status{temp.err()};
            if (temp && !written)
                written = temp->close();
            if (!written)
                written = platform::renameReplace(temporary, path);
            if (written) {
                platform::removeEntry(temporary);
                return written;
            }
        }
        e.blockMap = sha256Hex(bytes);
        named.push_back(e.sha256);
    }
    // Maps that no entry names any more, and temporary files left behind: only the tool's own
    // regular files.
    std::error_code ec;
    for (fs::directory_iterator it(maps, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = toUtf8(it->path().filename());
        std::error_code kindError;
        if (!fs::is_regular_file(it->symlink_status(kindError)) || kindError || !own.owns(name, false))
            continue;
        if (std::find(named.begin(), named.end(), name) == named.end())
            if (auto st = platform::removeEntry(toUtf8(it->path())))
                return st;
    }
    return {};
}

int manifestMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                 std::chrono::milliseconds progressAfter)
{
    std::optional<std::string> folder, version, output, mapsFromText, blockSizeText, keepText;
    std::vector<std::string> mirrors;
    bool optionsEnd = false, strict = false, checkOnly = false, objects = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!optionsEnd && (a == "--help" || a == "-h")) {
            out << usage << "\n" << helpText;
            return 0;
        }
        if (!optionsEnd && a == "--") {
            optionsEnd = true;
            continue;
        }
        if (!optionsEnd && a == "--strict") {
            strict = true;
            continue;
        }
        if (!optionsEnd && a == "--check") {
            checkOnly = true;
            continue;
        }
        if (!optionsEnd && a == "--no-objects") {
            objects = false;
            continue;
        }
        if (!optionsEnd && a.size() > 1 && a[0] == '-') {
            std::optional<std::string>* slot = nullptr;
            std::string name = a.substr(0, a.find('='));
            if (name == "--version")
                slot = &version;
            else if (name == "--output")
                slot = &output;
            else if (name == "--maps-from")
                slot = &mapsFromText;
            else if (name == "--block-size")
                slot = &blockSizeText;
            else if (name == "--keep-objects")
                slot = &keepText;
            std::optional<std::string> mirror;
            if (name == "--mirror")
                slot = &mirror;
            if (!slot) {
                err << "sorvan-manifest: unknown option " << a << "\n" << usage;
                return 2;
            }
            if (name.size() < a.size()) {
                *slot = a.substr(name.size() + 1);
            } else if (i + 1 < args.size()) {
                *slot = args[++i];
            } else {
                err << "sorvan-manifest: " << name << " needs a value\n" << usage;
                return 2;
            }
            if (mirror)
                mirrors.push_back(*mirror);
            continue;
        }
        if (folder) {
            err << "sorvan-manifest: only one patch folder, got " << *folder << " and " << a << "\n" << usage;
            return 2;
        }
        folder = a;
    }
    if (!folder || folder->empty()) {
        err << "sorvan-manifest: no patch folder given\n" << usage;
        return 2;
    }
    if (output && output->empty()) {
        err << "sorvan-manifest: empty --output\n" << usage;
        return 2;
    }
    auto number = [](const std::optional<std::string>& text, std::uint64_t fallback) -> std::optional<std::uint64_t> {
        if (!text)
            return fallback;
        std::uint64_t n = 0;
        if (text->empty() || text->size() > 12 || text->find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        for (char c : *text)
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
        return n;
    };
    const auto mapsFromMiB = number(mapsFromText, defaultMapsFrom >> 20);
    const auto blockSize = number(blockSizeText, defaultBlockSize);
    if (!mapsFromMiB) {
        err << "sorvan-manifest: --maps-from takes a number of MiB\n" << usage;
        return 2;
    }
    const auto keepDays = number(keepText, 7);
    if (!keepDays || *keepDays > 3650) {
        err << "sorvan-manifest: --keep-objects takes a number of days up to 3650\n" << usage;
        return 2;
    }
    for (const auto& m : mirrors)
        if (!isMirrorAddress(m)) {
            err << "sorvan-manifest: --mirror " << m << ": not an http:// or https:// address\n" << usage;
            return 2;
        }
    if (!mirrors.empty() && !objects) {
        err << "sorvan-manifest: --mirror needs the objects (a mirror holds objects/ and blockmaps/)\n" << usage;
        return 2;
    }
    if (!blockSize || *blockSize < smallestBlock || *blockSize > largestBlock) {
        err << "sorvan-manifest: --block-size takes a number of bytes from " << smallestBlock << " to " << largestBlock
            << "\n"
            << usage;
        return 2;
    }

    const bool toStdout = output && *output == "-";
    const std::string target = output ? *output : toUtf8(fromUtf8(*folder) / "manifest.json");
    const std::string temporary = target + ".tmp";

    // What stands at the output decides how it is written, before anything is: a regular file
    // (or nothing) is replaced by a rename, a device or a pipe is written into as it is (a rename
    // would put a file in its place: "/dev/null" as root), anything else is refused.
    bool intoStream = false;
    if (!toStdout && !checkOnly) {
        std::error_code ec;
        const fs::file_type type = fs::status(fromUtf8(target), ec).type();
        if (type == fs::file_type::character || type == fs::file_type::fifo) {
            intoStream = true;
        } else if (type == fs::file_type::directory) {
            err << "sorvan-manifest: " << target << ": a folder stands there; --output takes a file\n";
            return 1;
        } else if (type != fs::file_type::regular && type != fs::file_type::not_found && !ec) {
            err << "sorvan-manifest: " << target
                << ": neither a regular file nor a character device or pipe; nothing written there\n";
            return 1;
        }
    }

    // A manifest never lists itself: not an old one at the top, not the one being written. Nor
    // its signature, which is made after it and would never match a digest listed before. Nor the
    // tool's own folders, checked before anything else.
    std::vector<std::string> skip{"manifest.json", "manifest.json.minisig"};
    for (const auto& f : ownFolders)
        skip.emplace_back(f.name);
    if (auto failed = checkOwnFolders(*folder)) {
        err << "sorvan-manifest: " << failed->text() << "\n";
        return 1;
    }
    if (!toStdout) {
        std::error_code ec;
        fs::path base = fs::weakly_canonical(fromUtf8(*folder), ec);
        fs::path file = ec ? fs::path() : fs::weakly_canonical(fromUtf8(target), ec);
        if (!ec) {
            fs::path rel = file.lexically_relative(base);
            if (!rel.empty() && *rel.begin() != ".." && rel != ".") {
                skip.push_back(genericUtf8(rel));
                skip.push_back(genericUtf8(rel) + ".tmp");
                skip.push_back(genericUtf8(rel) + ".minisig");
            }
        }
    }

    const auto started = std::chrono::steady_clock::now();
    bool progressShown = false;
    auto progress = [&](const scanProgress& p) {
        if (std::chrono::steady_clock::now() - started < progressAfter)
            return;
        err << "\rhashing " << p.filesDone << "/" << p.files << " files, " << mib(p.bytesDone) << "/" << mib(p.bytes)
            << " MiB" << std::flush;
        progressShown = true;
    };
    auto files = scanPatchFolder(*folder, skip, 0, progress);
    if (progressShown)
        err << "\n";
    if (!files) {
        err << "sorvan-manifest: " << files.err().text() << "\n";
        return 1;
    }

    std::uint64_t bytes = 0;
    for (const auto& f : *files)
        bytes += f.size;
    const auto warnings = windowsWarnings(*files);
    for (const auto& w : warnings)
        err << "sorvan-manifest: warning: " << w << "\n";
    if (checkOnly) {
        err << "sorvan-manifest: checked " << *folder << ": " << files->size() << " files, " << mib(bytes) << " MiB, "
            << warnings.size() << " warning(s); nothing written\n";
        return warnings.empty() ? 0 : 1;
    }
    if (strict && !warnings.empty()) {
        err << "sorvan-manifest: " << warnings.size() << " warning(s) with --strict, nothing written\n";
        return 1;
    }

    // No maps with "--maps-from 0".
    if (*mapsFromMiB > 0)
        if (auto st = writeBlockMaps(*folder, *files, *mapsFromMiB << 20, static_cast<std::uint32_t>(*blockSize))) {
            err << "sorvan-manifest: " << st->text() << "\n";
            return 1;
        }

    // The objects before the manifest that names them: a launcher that reads it finds them there.
    if (objects) {
        auto report =
            publishObjects(*folder, *files, std::chrono::hours(24 * *keepDays), std::chrono::system_clock::now());
        if (!report) {
            err << "sorvan-manifest: " << report.err().text() << "\n";
            return 1;
        }
        if (report->added || report->removed)
            err << "sorvan-manifest: objects: " << report->added << " written (" << report->linked << " linked, "
                << report->added - report->linked << " copied), " << report->removed << " removed, " << report->unnamed
                << " no longer named kept for now\n";
    }
    const std::string document =
        manifestJSON(version.value_or(std::string()), *files, objects ? objectsFolder : "", mirrors);
    if (intoStream) {
        std::ofstream stream(fromUtf8(target), std::ios::binary);
        stream << document << std::flush;
        if (!stream) {
            err << "sorvan-manifest: cannot write " << target << "\n";
            return 1;
        }
        err << "sorvan-manifest: wrote " << target << ": " << files->size() << " files, " << mib(bytes) << " MiB\n";
        return 0;
    }
    if (toStdout) {
        out << document << std::flush;
        if (!out) {
            err << "sorvan-manifest: cannot write to standard output\n";
            return 1;
        }
        return 0;
    }
    // Made afresh and exclusively, never through a link: a link left at the temporary name would
    // have the document written wherever it leads, and renamed into place as a link.
    auto temp = platform::file::createFresh(temporary);
    status written = temp ? temp->writeAll(document.data(), document.size()) : status{temp.err()};
    if (temp && !written)
        written = temp->close();
    if (written) {
        platform::removeEntry(temporary);
        err << "sorvan-manifest: " << written->text() << "\n";
        return 1;
    }
    if (auto st = platform::renameReplace(temporary, target)) {
        platform::removeEntry(temporary);
        err << "sorvan-manifest: " << st->text() << "\n";
        return 1;
    }
    err << "sorvan-manifest: wrote " << target << ": " << files->size() << " files, " << mib(bytes) << " MiB\n";
    return 0;
}

} // namespace sorvan
