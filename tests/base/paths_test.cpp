// Local paths of manifest entries, both flavours on every system: joining, cleaning and the
// strictly-inside rule, with the inputs a hostile manifest would send.

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/paths.h"
#include "platform/native_paths.h"
#include "platform/platform.h"

namespace sorvan {
namespace {

// Pins the text rules of the path helpers with tables of input and expected output, and nothing
// here touches the disk. Both flavours are passed in as an argument, so the Windows rules are
// exercised on a POSIX system too and the other way round. The localPath tables run through
// checkTable, and a seeded random test then checks the same containment rule on entries nobody
// wrote by hand. Later tests cover cleaning, volume prefixes, parents, the keys that decide
// whether two names are one file, and the names Windows refuses. Only the last two tests depend on
// the system they run on.
struct localCase {
    const char* folder;
    const char* entry;
    std::optional<std::string> expected; // nothing: the entry is skipped
};

// Compares the whole optional, so a skipped row passes only when localPath returns nothing, and an
// accepted row must match to the letter, separators and letter case included. A failed row does
// not stop the rows after it.
void checkTable(const std::vector<localCase>& table, pathFlavour flavour)
{
    for (const auto& c : table) {
        // Tables share this one loop, so a failure would otherwise point at the same source line
        // for every row; the trace says which pair it was.
        SCOPED_TRACE(std::string("folder \"") + c.folder + "\", entry \"" + c.entry + "\"");
        EXPECT_EQ(localPath(c.folder, c.entry, flavour), c.expected);
    }
}

// Converts to an empty optional in the table rows. An empty string would not do: it converts to an
// optional that holds "", which is a different value from nothing.
const std::nullopt_t skipped = std::nullopt;

// Expected results follow from joining, cleaning and then comparing whole elements. "../Lin/x"
// joins to "/games/Lin/../Lin/x" and cleans to "/games/Lin/x", which is inside. "../Lin2/x" cleans
// to "/games/Lin2/x": it starts with the folder's text but not with its elements, so it is
// skipped.
TEST(LocalPath, PosixFlavour)
{
    // Entries that clean to the folder itself, such as "a/.." or ".", are skipped because a file
    // must lie strictly below it. At the root ".." has nowhere to go, so "/" with "../x" stays
    // inside as "/x", while the relative folder ".." with "../x" becomes "../../x" and is out. A
    // leading slash is dropped under a named folder but refused under the empty one, where it
    // would make the result absolute.
    checkTable(
        {
            {"/games/Lin", "data/a.pak", "/games/Lin/data/a.pak"},
            {"/games/Lin", "/data/a.pak", "/games/Lin/data/a.pak"},
            {"/games/Lin", "//data//./a.pak/", "/games/Lin/data/a.pak"},
            {"/games/Lin", "a/../b", "/games/Lin/b"},
            {"/games/Lin/", "x", "/games/Lin/x"},
            {"/games//./Lin", "x", "/games/Lin/x"},
            // Letter case counts: "lin" is a sibling folder, not the installation.
            {"/games/Lin", "../lin/x", skipped},
            {"/games/Lin", "../Lin/x", "/games/Lin/x"},
            {"/games/Lin", "../Lin2/x", skipped},
            {"/games/Lin", "../Li", skipped},
            {"/games/Lin", "../../etc/passwd", skipped},
            {"/games/Lin", "a/../../x", skipped},
            {"/games/Lin", "", skipped},
            {"/games/Lin", ".", skipped},
            {"/games/Lin", "/", skipped},
            {"/games/Lin", "a/..", skipped},
            {"/games/Lin", "..", skipped},
            // Only "/" separates here; the rest are plain name bytes.
            {"/games/Lin", "..\\..\\x", "/games/Lin/..\\..\\x"},
            {"/games/Lin", "C:/x", "/games/Lin/C:/x"},
            {"/games/Lin", "\\\\server\\share\\x", "/games/Lin/\\\\server\\share\\x"},
            {"/games/Lin", "...", "/games/Lin/..."},
            {"/games/Lin", "con", "/games/Lin/con"},
            {"/games/Lin", "x.", "/games/Lin/x."},
            {"/", "x", "/x"},
            {"/", "../x", "/x"},
            {"/", "", skipped},
            {"games", "x", "games/x"},
            {"games", "../x", skipped},
            {"..", "x", "../x"},
            {"..", "../x", skipped},
            {"../games", "../games/x", "../games/x"},
            // The empty folder is the current one: only plain relative entries.
            {"", "x/y", "x/y"},
            {"", "a/./b//c", "a/b/c"},
            {"", "/x", skipped},
            {"", "../x", skipped},
            {"", "a/../..", skipped},
            {"", ".", skipped},
            {"", "", skipped},
            {".", "x", "x"},
        },
        pathFlavour::posix);
}

// Accepted paths come out with backslashes whichever separator went in, and keep the entry's own
// spelling: "../lin/x" passes the caseless comparison and yields "C:\Games\lin\x", not "Lin".
TEST(LocalPath, WindowsFlavour)
{
    // Names are judged after cleaning, which is why "con/../x" is accepted: the device name is
    // gone by then. "C:" with "x" gives "C:x" without a separator, because "C:\x" would be the
    // drive's root instead of its current folder. From "\\?\C:\Games\Lin", three ".." reach the
    // root and stop there, leaving "\\?\C:\x", which is outside the folder.
    checkTable(
        {
            {"C:\\Games\\Lin", "data/a.pak", "C:\\Games\\Lin\\data\\a.pak"},
            {"C:/Games/Lin", "data/a.pak", "C:\\Games\\Lin\\data\\a.pak"},
            {"C:\\Games\\Lin\\", "/data/a.pak", "C:\\Games\\Lin\\data\\a.pak"},
            {"C:\\Games\\Lin", "a/../b", "C:\\Games\\Lin\\b"},
            // Letter case is ignored: "lin" is the same folder.
            {"C:\\Games\\Lin", "../lin/x", "C:\\Games\\lin\\x"},
            {"C:\\Games\\Lin", "../Lin2/x", skipped},
            {"C:\\Games\\Lin", "..\\..\\x", skipped},
            {"C:\\Games\\Lin", "a\\..\\b", "C:\\Games\\Lin\\b"},
            {"C:\\Games\\Lin", "", skipped},
            {"C:\\Games\\Lin", ".", skipped},
            {"C:\\Games\\Lin", "a/..", skipped},
            // Prefixes inside an entry are only text under the folder...
            {"C:\\Games\\Lin", "//server/share/x", "C:\\Games\\Lin\\server\\share\\x"},
            {"C:\\Games\\Lin", "\\\\?\\x", "C:\\Games\\Lin\\?\\x"},
            // ...and a colon never names a plain file: drive letters and data streams are refused.
            {"C:\\Games\\Lin", "C:/Windows/x", skipped},
            {"C:\\Games\\Lin", "\\\\?\\C:\\x", skipped},
            {"C:\\Games\\Lin", "a.txt:stream", skipped},
            // Device names and names that Windows would shorten.
            {"C:\\Games\\Lin", "con", skipped},
            {"C:\\Games\\Lin", "a/NUL.txt", skipped},
            {"C:\\Games\\Lin", "Com1.dll", skipped},
            {"C:\\Games\\Lin", "lpt9", skipped},
            {"C:\\Games\\Lin", "aux .txt", skipped},
            {"C:\\Games\\Lin", "com\xc2\xb9", skipped},
            {"C:\\Games\\Lin", "x.", skipped},
            {"C:\\Games\\Lin", "x ", skipped},
            {"C:\\Games\\Lin", ".. /x", skipped},
            {"C:\\Games\\Lin", "...", skipped},
            {"C:\\Games\\Lin", "console.txt", "C:\\Games\\Lin\\console.txt"},
            {"C:\\Games\\Lin", "com10", "C:\\Games\\Lin\\com10"},
            {"C:\\Games\\Lin", "con/../x", "C:\\Games\\Lin\\x"},
            // Drive roots.
            {"C:\\", "x", "C:\\x"},
            {"C:\\", "/x", "C:\\x"},
            {"C:\\", "../x", "C:\\x"},
            {"C:\\", "", skipped},
            {"c:/", "a/b", "c:\\a\\b"},
            {"C:", "x", "C:x"},
            {"C:", "../x", skipped},
            // Shares and device paths keep their prefix; ".." stops at the share's root.
            {"\\\\server\\share\\Lin", "x", "\\\\server\\share\\Lin\\x"},
            {"\\\\server\\share\\Lin", "../../x", skipped},
            {"\\\\server\\share", "x", "\\\\server\\share\\x"},
            {"\\\\server\\share", "../x", "\\\\server\\share\\x"},
            {"//server/share/Lin", "x", "\\\\server\\share\\Lin\\x"},
            {"\\\\?\\C:\\Games\\Lin", "a/../b", "\\\\?\\C:\\Games\\Lin\\b"},
            {"\\\\?\\C:\\Games\\Lin", "../../../x", skipped},
            {"\\\\?\\UNC\\server\\share\\Lin", "x", "\\\\?\\UNC\\server\\share\\Lin\\x"},
            {"\\\\?\\UNC\\server\\share\\Lin", "../x", skipped},
            // Relative and empty folders.
            {"games", "x", "games\\x"},
            {"games", "../x", skipped},
            {"", "x/y", "x\\y"},
            {"", "/x", skipped},
            {"", "\\x", skipped},
            {"", "C:x", skipped},
            {"", "C:/x", skipped},
            {"", "//server/share/x", skipped},
            {"", "../x", skipped},
            {"", ".", skipped},
        },
        pathFlavour::windows);
}

// The entries are built with an explicit length, since a string made from a bare literal would end
// at its first NUL and the byte under test would be lost.
TEST(LocalPath, NulBytesAreRefused)
{
    // Cut at the NUL, "a\0" and its ".part" file would be the same file.
    for (auto flavour : {pathFlavour::posix, pathFlavour::windows}) {
        EXPECT_EQ(localPath("/g/Lin", std::string("a\0", 2), flavour), std::nullopt);
        // Ten bytes: the first ".." would remove the element with the NUL and the second would
        // remove "Lin", so plain cleaning ends at "/g/x", outside the folder.
        EXPECT_EQ(localPath("/g/Lin", std::string("a\0/../../x", 10), flavour), std::nullopt);
        EXPECT_EQ(localPath("", std::string("\0", 1), flavour), std::nullopt);
    }
}

// Checks properties of the result instead of exact text. A refusal is an acceptable answer for an
// entry, so the assertions apply to accepted paths alone.
TEST(LocalPath, RandomEntriesNeverLeaveTheFolder)
{
    // Entries built from the pieces an attacker would combine; whatever is accepted must lie
    // below the folder's own elements and hold no ".." at all.
    const std::vector<std::string> pieces = {"a", "Lin", "lin", "LIN", "..", ".", "", "/", "\\", "C:", "//x/y", "con"};
    // The seed is fixed and the generator's sequence is set by the C++ standard, so a failing
    // entry comes back on the next run. One generator serves the three cases, which therefore see
    // different entries.
    std::mt19937 rng(12345);
    // The prefix is the folder with a closing separator, so a sibling such as "/g/Lin2" cannot
    // pass as being inside "/g/Lin".
    struct flavourCase {
        pathFlavour flavour;
        std::string folder;
        std::string prefix;
    };
    // Windows prefixes are written in lower case because the result is lowered before it is
    // compared with them.
    const flavourCase cases[] = {
        {pathFlavour::posix, "/g/Lin", "/g/Lin/"},
        {pathFlavour::windows, "C:\\g\\Lin", "c:\\g\\lin\\"},
        {pathFlavour::windows, "\\\\s\\h\\Lin", "\\\\s\\h\\lin\\"},
    };
    for (const auto& fc : cases) {
        for (int trial = 0; trial < 4000; ++trial) {
            std::string entry;
            // One to eight pieces, which is enough to climb out of the folder and come back in.
            int n = 1 + static_cast<int>(rng() % 8);
            for (int k = 0; k < n; ++k) {
                entry += pieces[rng() % pieces.size()];
                // Half of the pieces are joined to the next without a slash, so they also fuse
                // into new names: ".." and "." become "...", "C:" and "a" become "C:a".
                if (rng() % 2)
                    entry += '/';
            }
            auto got = localPath(fc.folder, entry, fc.flavour);
            if (!got)
                continue;
            SCOPED_TRACE(entry + " -> " + *got);
            // Lowered in a copy, because Windows may accept "../lin/a" and return it with "lin".
            // The original stays for the element checks below.
            std::string compared = *got;
            if (fc.flavour == pathFlavour::windows)
                for (char& c : compared)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // A search backwards from position 0 can match only at the start, so this reads as
            // "begins with the prefix".
            ASSERT_EQ(compared.rfind(fc.prefix, 0), 0u);
            // Strictly longer: the folder itself is not a valid place for a file.
            ASSERT_GT(compared.size(), fc.prefix.size());
            const char sep = fc.flavour == pathFlavour::windows ? '\\' : '/';
            // Lowering works byte by byte and keeps the length, so the prefix's size also cuts the
            // untouched path at the right place.
            std::string rest = got->substr(fc.prefix.size());
            std::size_t start = 0;
            // The bound includes the end of the text so that a trailing separator is caught: for
            // "a/" the second round starts at 2, finds an empty element and fails. For "a/b" the
            // start moves 0, 2, 4 and the loop ends.
            while (start <= rest.size()) {
                std::size_t end = rest.find(sep, start);
                if (end == std::string::npos)
                    end = rest.size();
                std::string element = rest.substr(start, end - start);
                ASSERT_FALSE(element.empty());
                ASSERT_NE(element, "..");
                ASSERT_NE(element, ".");
                start = end + 1;
            }
        }
    }
}

// Covers what is left when ".." runs out of elements. A relative path keeps it, so "../a/../../b"
// becomes "../../b"; a rooted path drops it, so "/../a/.." becomes "/".
TEST(CleanPath, BothFlavours)
{
    struct cleanCase {
        pathFlavour flavour;
        const char* in;
        const char* out;
    };
    // A bare share root comes back with a closing backslash, as "\\server\share\". The drive
    // letter keeps its case ("c:/a/./b/.." gives "c:\a"), and in the posix flavour a backslash is
    // an ordinary byte of the name.
    const cleanCase table[] = {
        {pathFlavour::posix, "", "."},
        {pathFlavour::posix, "a//b/./c/", "a/b/c"},
        {pathFlavour::posix, "/../a/..", "/"},
        {pathFlavour::posix, "../a/../../b", "../../b"},
        {pathFlavour::posix, "a\\b", "a\\b"},
        {pathFlavour::windows, "a/b\\\\c\\", "a\\b\\c"},
        {pathFlavour::windows, "C:\\..\\x", "C:\\x"},
        {pathFlavour::windows, "c:/a/./b/..", "c:\\a"},
        {pathFlavour::windows, "\\\\server\\share\\..\\..", "\\\\server\\share\\"},
        {pathFlavour::windows, "//server/share/a", "\\\\server\\share\\a"},
        {pathFlavour::windows, "\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\b"},
        {pathFlavour::windows, "\\\\?\\UNC\\srv\\shr\\..", "\\\\?\\UNC\\srv\\shr\\"},
        {pathFlavour::windows, "\\x\\..\\..", "\\"},
    };
    for (const auto& c : table)
        EXPECT_EQ(cleanPath(c.in, c.flavour), c.out) << c.in;
}

TEST(VolumeName, WindowsPrefixes)
{
    struct volumeCase {
        const char* in;
        const char* volume;
    };
    // A drive needs a letter, so "1:" is no volume. For a share the volume reaches to the end of
    // the share's name; "\\server" alone, with no share after it, counts whole.
    const volumeCase table[] = {
        {"C:\\x", "C:"},
        {"z:", "z:"},
        {"1:\\x", ""},
        {"\\x", ""},
        {"x\\y", ""},
        {"\\\\server\\share\\x", "\\\\server\\share"},
        {"//server/share", "//server/share"},
        {"\\\\server", "\\\\server"},
        {"\\\\?\\C:\\x", "\\\\?\\C:"},
        {"\\\\.\\PhysicalDrive0\\x", "\\\\.\\PhysicalDrive0"},
        {"\\\\?\\UNC\\srv\\shr\\x", "\\\\?\\UNC\\srv\\shr"},
        {"\\\\?\\unc\\srv\\shr", "\\\\?\\unc\\srv\\shr"},
    };
    for (const auto& c : table)
        EXPECT_EQ(volumeName(c.in, pathFlavour::windows), c.volume) << c.in;
    // The posix flavour has no volumes, so these are a relative name with a colon and a plain
    // absolute path.
    EXPECT_EQ(volumeName("C:/x", pathFlavour::posix), "");
    EXPECT_EQ(volumeName("//server/share", pathFlavour::posix), "");
}

// The last element is cut off and the rest is left as written, mixed separators included, so
// "a/b\c.pak" gives "a/b". A root keeps its separator, and a bare name has the empty parent.
TEST(ParentPath, BothFlavours)
{
    EXPECT_EQ(parentPath("/games/Lin/a.pak", pathFlavour::posix), "/games/Lin");
    EXPECT_EQ(parentPath("/a.pak", pathFlavour::posix), "/");
    EXPECT_EQ(parentPath("a.pak", pathFlavour::posix), "");
    EXPECT_EQ(parentPath("a\\b.pak", pathFlavour::posix), "");
    EXPECT_EQ(parentPath("C:\\Games\\a.pak", pathFlavour::windows), "C:\\Games");
    EXPECT_EQ(parentPath("C:\\a.pak", pathFlavour::windows), "C:\\");
    // No separator is added after the colon, since "C:\" would be another folder than the drive's
    // current one.
    EXPECT_EQ(parentPath("C:a.pak", pathFlavour::windows), "C:");
    EXPECT_EQ(parentPath("\\\\srv\\shr\\a.pak", pathFlavour::windows), "\\\\srv\\shr\\");
    EXPECT_EQ(parentPath("a/b\\c.pak", pathFlavour::windows), "a/b");
}

// Two paths name one file exactly when their keys are equal.
TEST(SameFileKey, BothFlavours)
{
    // The two flags are independent because one pair of names may be a single file on Windows and
    // two files elsewhere.
    struct keyCase {
        const char* name = "";
        std::string a, b;
        bool sameOnWindows = false;
        bool sameOnPosix = false;
    };
    // U+00D7 and U+00F7 lie 0x20 apart, just like the letters U+00C4 and U+00E4, so folding by a
    // fixed offset over the whole block would wrongly join the two signs. The 0xFF and 0xFE row
    // requires that bad bytes stay distinct; replacing both with the same character would make
    // their keys equal.
    const keyCase table[] = {
        {"identical", "C:\\g\\a.bin", "C:\\g\\a.bin", true, true},
        {"ASCII letter case", "C:\\g\\Data\\x", "C:\\g\\data\\x", true, false},
        {"temporary name in capitals", "C:\\g\\a.bin.part", "C:\\g\\A.BIN.PART", true, false},
        {"separators", "C:\\g/a/b", "C:\\g\\a\\b", true, false},
        {"Latin-1 letters", "\xc3\x84\xc3\x96\xc3\x9c", "\xc3\xa4\xc3\xb6\xc3\xbc", true, false},
        {"Latin Extended-A", "\xc5\x81\xc5\xb9", "\xc5\x82\xc5\xba", true, false},
        {"Greek", "\xce\xa3\xce\x91", "\xcf\x83\xce\xb1", true, false},
        {"Cyrillic", "\xd0\x81\xd0\x96", "\xd1\x91\xd0\xb6", true, false},
        {"full-width Latin", "\xef\xbc\xa1", "\xef\xbd\x81", true, false},
        {"Hangul has no case", "\xed\x8c\xa8\xec\xb9\x98", "\xed\x8c\xa8\xec\xb9\x98", true, true},
        {"different names", "C:\\g\\a.bin", "C:\\g\\b.bin", false, false},
        {"multiplication sign is no letter", "\xc3\x97", "\xc3\xb7", false, false},
        {"dotted and dotless i stay apart", "\xc4\xb0", "i", false, false},
        {"bytes that are not text", "\xff", "\xfe", false, false},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        // Keys are compared with one another and not with a fixed text, so their format may change
        // freely as long as equality holds.
        EXPECT_EQ(sameFileKey(c.a, pathFlavour::windows) == sameFileKey(c.b, pathFlavour::windows), c.sameOnWindows);
        EXPECT_EQ(sameFileKey(c.a, pathFlavour::posix) == sameFileKey(c.b, pathFlavour::posix), c.sameOnPosix);
    }
}

// NTFS names one file by the uppercase of each UTF-16 unit (simple mappings, Basic Multilingual
// Plane only): letters of every script with case fold, and letters whose only partner is a longer
// text, another plane or an ASCII letter stay apart.
TEST(SameFileKey, WindowsFoldsWhatNtfsFolds)
{
    struct foldCase {
        const char* name = "";
        const char* a = "";
        const char* b = "";
        bool same = false;
    };
    // Pairs match when both sides have the same simple uppercase: U+03C2 maps to U+03A3, and
    // U+01C5 and U+01C6 both map to U+01C4. U+00DF has no single-character uppercase, so it stays
    // apart from U+1E9E. Deseret letters take two UTF-16 units, and surrogates have no case.
    const foldCase table[] = {
        {"Greek with tonos", "\u0386\u0388", "\u03ac\u03ad", true},
        {"final sigma and capital sigma", "\u03c2", "\u03a3", true},
        {"Cyrillic beyond U+042F", "\u0490\u04d0", "\u0491\u04d1", true},
        {"Latin Extended-B", "\u01cd\u0187", "\u01ce\u0188", true},
        {"Latin Extended Additional", "\u1ea0\u1e00", "\u1ea1\u1e01", true},
        {"a title-case digraph", "\u01c5", "\u01c6", true},
        {"Armenian", "\u0531\u0556", "\u0561\u0586", true},
        {"Roman numerals", "\u2160", "\u2170", true},
        {"circled letters", "\u24b6", "\u24d0", true},
        {"Glagolitic", "\u2c00", "\u2c30", true},
        {"sharp s and capital sharp s", "\u00df", "\u1e9e", false},
        {"sharp s and ss", "\u00df", "ss", false},
        {"Kelvin sign and k", "\u212a", "k", false},
        {"Kelvin sign and K", "\u212a", "K", false},
        {"Angstrom sign and a ring", "\u212b", "\u00e5", false},
        {"dotless i and I", "\u0131", "I", false},
        {"long s and s", "\u017f", "s", false},
        {"Deseret, beyond the plane", "\U00010400", "\U00010428", false},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sameFileKey(c.a, pathFlavour::windows) == sameFileKey(c.b, pathFlavour::windows), c.same);
        // Holds for the whole table, since no row pairs a text with itself; a row with two
        // identical spellings would fail here.
        EXPECT_NE(sameFileKey(c.a, pathFlavour::posix), sameFileKey(c.b, pathFlavour::posix));
    }
}

// Manifest paths use "/" alone, so a backslash is reported as a refused character instead of
// splitting the name. The message quotes the offending element and not the whole path:
// "sub/NUL.dat" reports "NUL.dat".
TEST(WindowsNameProblem, NamesWindowsCannotHold)
{
    struct nameCase {
        const char* path = "";
        const char* problem = ""; // "" when Windows can hold it
    };
    const nameCase table[] = {
        {"data/a.pak", ""},
        {"\xed\x8c\xa8\xec\xb9\x98.pak", ""},
        {"aux.txt", "\"aux.txt\" is a device name on Windows"},
        {"con", "\"con\" is a device name on Windows"},
        {"sub/NUL.dat", "\"NUL.dat\" is a device name on Windows"},
        {"com1", "\"com1\" is a device name on Windows"},
        {"lpt9.log", "\"lpt9.log\" is a device name on Windows"},
        {"console.txt", ""},
        {"com10", ""},
        {"dir./a", "\"dir.\" ends in a dot or a blank, which Windows drops"},
        {"a.pak ", "\"a.pak \" ends in a dot or a blank, which Windows drops"},
        {"a:b", "\"a:b\" holds a character Windows refuses in names"},
        {"what?.txt", "\"what?.txt\" holds a character Windows refuses in names"},
        {"a\\b", "\"a\\b\" holds a character Windows refuses in names"},
        {"tab\there", "\"tab\there\" holds a character Windows refuses in names"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.path);
        // An absent problem is turned into "", which matches the rows for names Windows can hold.
        EXPECT_EQ(windowsNameProblem(c.path).value_or(""), c.problem);
    }
}

TEST(JoinPath, NativeSeparator)
{
    // The separator is taken from the platform so that the expectations hold on both kinds of
    // system.
    const std::string sep(1, platform::nativeSeparator());
    EXPECT_EQ(joinPath("", "x.ini"), "x.ini");
    EXPECT_EQ(joinPath("dir", "x.ini"), "dir" + sep + "x.ini");
    // A folder that already ends in a separator gets no second one. The next line asks the same of
    // "/", also where the native separator is a backslash.
    EXPECT_EQ(joinPath("dir" + sep, "x.ini"), "dir" + sep + "x.ini");
    EXPECT_EQ(joinPath("/", "x.ini"), "/x.ini");
}

TEST(LocalPath, NativeFlavourFollowsTheSeparator)
{
    EXPECT_EQ(nativeFlavour(), platform::nativeSeparator() == '\\' ? pathFlavour::windows : pathFlavour::posix);
    // Leaving the flavour out must mean the native one.
    EXPECT_EQ(localPath("dir", "a/b"), localPath("dir", "a/b", nativeFlavour()));
}

} // namespace
} // namespace sorvan
