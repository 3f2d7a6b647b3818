// minisign keys and signature files: the strict reading of both formats (tables of hand-made
// texts around one fixed vector), and verification of signatures that the real minisign tool
// made with throw-away keys when the tests started.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "formats/signature.h"
#include "signatures.h"

namespace sorvan {
namespace {

using test::editDecoded;
using test::encodeBase64;
using test::flipByte;
using test::signatureLines;
using test::signedFixture;

// Made once with minisign 0.11 (`minisign -G -W`, then `minisign -S -t "fixed test vector"` and
// the same with -l): a known answer that needs no minisign at test time.
const std::string fixedKey = "RWRufRa4e6JOT0GAYsB1Im19hOxbqZLKmiCwXBwG5L8bfRpFK9jjOXHt";
// The exact bytes that were signed. The line end at the close belongs to them, so trimming or
// reformatting this text would make fixedSignature stop matching.
const std::string fixedDocument = "{\"ip\":\"10.0.0.7\",\"port\":2000}\n";
const std::string fixedSignature =
    "untrusted comment: signature from minisign secret key\n"
    "RURufRa4e6JOT3Mtyc3pVkG76gKXSPhLxEXgzjAjWOka9Jh1d6Ewa/JotgL+nRK5S2DkAeiUtfRrKOUBreV8AokQnsVYdI0znQM=\n"
    "trusted comment: fixed test vector\n"
    "oMcPj1w/KRpWj6ruUv/8jRHnFRTuOziJmLkcXLCClGdD7GqP2h3rUsuSnIhlaMg5Br93S46fO4yAL+/kTH1iAg==\n";
// parseSignature and documentTrust::verify are both expected to give this same text: an error
// found while reading a signature file comes through verification unchanged.
const std::string legacyRefused =
    "signature file: legacy signature (\"Ed\") not accepted, sign with a current minisign";
const std::string fixedLegacySignature =
    "untrusted comment: signature from minisign secret key\n"
    "RWRufRa4e6JOTyTezVYQni4VTMVFZgwQ8Ra17WH0rd8nPf9GBzRxU80hGDrW0YnjJcNdLpXy5Hc7rSBYYyYOqbEbv+0zg/OylAM=\n"
    "trusted comment: fixed test vector, legacy\n"
    "RfKO2aWMblspfg//TaOcrS6M5Cr5Xd4DQ8xCjUdRiZ6ACLk4zTXtXfk+HuRFO6nVbS1A7nNz7F2f4LnddgKuDQ==\n";
// minisign prints the id as hexadecimal of the bytes read backwards: 4F4EA27BB8167D6E.
const minisign::keyId fixedKeyId{0x6e, 0x7d, 0x16, 0xb8, 0x7b, 0xa2, 0x4e, 0x4f};

// ---- base64 --------------------------------------------------------------------------------

TEST(Base64, StrictDecoding)
{
    struct base64Case {
        const char* text;
        // std::nullopt stands for a refusal. An empty string is a different result: empty text
        // decodes successfully to no bytes.
        std::optional<std::string> decoded;
    };
    // A worked case of the unused bits: in "TWE=" the last letter E is 4, binary 000100, and its
    // two low bits fall away. F is 000101, so "TWF=" would give the same "Ma" if those bits were
    // ignored. In "TQ==" four bits fall away: Q is 010000 and passes, R is 010001 and does not.
    const base64Case table[] = {
        {"", std::string()},
        {"TWFu", std::string("Man")},
        {"TWE=", std::string("Ma")},
        {"TQ==", std::string("M")},
        {"+/+/", std::string("\xfb\xff\xbf")},
        {"AAAA", std::string(3, '\0')},
        // Unpadded, padding in the middle or too much of it.
        {"TWE", std::nullopt},
        {"TQ", std::nullopt},
        {"TQ==TWFu", std::nullopt},
        {"TW=u", std::nullopt},
        {"T===", std::nullopt},
        {"====", std::nullopt},
        // Bits that the padding leaves unused are not zero: a second text for "Ma" or "M".
        {"TWF=", std::nullopt},
        {"TR==", std::nullopt},
        // Characters of no alphabet, the URL-safe one included, and white space anywhere.
        {"TW-u", std::nullopt},
        {"TW_u", std::nullopt},
        {"TWFu ", std::nullopt},
        {" TWFu", std::nullopt},
        {"TW\nFu", std::nullopt},
        {"TWFu\n", std::nullopt},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.text);
        // Comparing the optionals checks refusal and content in one step, and EXPECT lets the loop
        // go on to the remaining rows after a failure.
        EXPECT_EQ(minisign::decodeBase64(c.text), c.decoded);
    }
    // The table holds C strings, which end at the first zero byte, so this case needs an explicit
    // length. Without it the text would shrink to "TWF" and be refused for its length, and the
    // zero byte would go untested.
    EXPECT_EQ(minisign::decodeBase64(std::string_view("TWF\0", 4)), std::nullopt);
}

// ---- public keys ---------------------------------------------------------------------------

TEST(PublicKey, TheLineThatMinisignPrints)
{
    auto key = minisign::parsePublicKey(fixedKey);
    ASSERT_TRUE(key.ok()) << key.err().text();
    // The id is compared in the order the bytes have in the key, not in the reversed order that
    // minisign prints.
    EXPECT_EQ(key->id, fixedKeyId);
}

// The parser takes the bare base64 text and trims nothing. Each row therefore expects one of three
// errors: the text does not decode, it decodes to a length other than 42, or its first two bytes
// are not "Ed".
TEST(PublicKey, AnythingElseIsRefused)
{
    struct keyCase {
        const char* name;
        std::string text;
        std::string error;
    };
    // The 42 raw bytes are two of algorithm, eight of key id and 32 of key. The rows below rebuild
    // keys from them, so that a row differs from a good key in one respect and its error can have
    // only that cause.
    const std::string raw = *minisign::decodeBase64(fixedKey);
    // The lengths follow from four characters making three bytes: 56 characters are 42 bytes, and
    // 52 are 39. Taking off a single character leaves 55, which is no multiple of four, so that
    // row fails as base64 before any length is looked at. The secret key row starts with "Ed" as a
    // public key does and is told apart by its length, 4 + 154 = 158.
    const std::vector<keyCase> table{
        {"empty", "", "public key: 0 bytes, not 42"},
        {"the whole .pub file", "untrusted comment: minisign public key 4F4EA27BB8167D6E\n" + fixedKey + "\n",
         "public key: not base64"},
        {"a line end after it", fixedKey + "\n", "public key: not base64"},
        {"a blank before it", " " + fixedKey, "public key: not base64"},
        {"one character short", fixedKey.substr(1), "public key: not base64"},
        {"four characters short", fixedKey.substr(0, 52), "public key: 39 bytes, not 42"},
        {"a byte more", encodeBase64(raw + "x"), "public key: 43 bytes, not 42"},
        {"another algorithm", encodeBase64("ED" + raw.substr(2)), "public key: not an Ed25519 key"},
        {"a secret key's line", encodeBase64("EdB2" + std::string(154, 'k')), "public key: 158 bytes, not 42"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        auto key = minisign::parsePublicKey(c.text);
        // An ASSERT, since the next line reads the error, which is there only when parsing failed.
        // It also ends the whole test, so later rows do not run after such a failure.
        ASSERT_FALSE(key.ok());
        EXPECT_EQ(key.err().text(), c.error);
    }
}

// The build refuses every SORVAN_SIGNING_PUBLIC_KEY but 56 characters of the form RW[QRST] and
// base64: each such text is a key here.
TEST(PublicKey, EveryKeyTheBuildSettingAdmitsParses)
{
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The fixed seed gives the same 200 texts on each run, so a failure can be repeated.
    std::mt19937 rng(20240611);
    for (int i = 0; i < 200; ++i) {
        std::string text = "RW";
        // R and W carry twelve bits and the third letter's upper four bits complete "Ed". Q, R, S
        // and T are 16 to 19, binary 0100xx, and differ only in the two low bits, which already
        // belong to the key id. Taking i modulo 4 uses each of them 50 times.
        text += "QRST"[i % 4];
        // Filling up to 56 characters gives exactly 42 bytes with no padding, so there are no
        // leftover bits that could be wrong, whichever letters are drawn.
        while (text.size() < 56)
            text += alphabet[rng() % 64];
        // Parsing looks at form alone: the 32 key bytes are random here, and the key is still
        // expected to be taken.
        EXPECT_TRUE(minisign::parsePublicKey(text).ok()) << text;
    }
}

// ---- signature files -----------------------------------------------------------------------

TEST(SignatureFile, TheFourLinesThatMinisignWrites)
{
    auto sig = minisign::parseSignature(fixedSignature);
    ASSERT_TRUE(sig.ok()) << sig.err().text();
    EXPECT_TRUE(sig->prehashed);
    EXPECT_EQ(sig->id, fixedKeyId);
    EXPECT_EQ(sig->trustedComment, "fixed test vector");

    // Legacy signatures are refused: their algorithm bytes are signed by nothing.
    auto legacy = minisign::parseSignature(fixedLegacySignature);
    // The kind is checked beside the text because callers can tell a bad signature from other
    // failures by it without comparing messages.
    ASSERT_FALSE(legacy.ok());
    EXPECT_EQ(legacy.err().kind(), errorKind::badSignature);
    EXPECT_EQ(legacy.err().text(), legacyRefused);
}

TEST(SignatureFile, LineStructureAndLengths)
{
    struct fileCase {
        const char* name;
        // The lines come in by value, so a row edits its own copy and the shared base stays as it
        // was for the next row.
        std::function<std::string(signatureLines)> make;
        std::string error; // "" when the file is read
    };
    using L = signatureLines;
    const auto base = signatureLines::of(fixedSignature);
    // Padded with the untrusted comment to exactly `size` bytes.
    auto sized = [](L l, std::size_t size) {
        // The fixed text is 279 bytes, so 3817 letters are added to reach 4096. The subtraction is
        // unsigned: a size below the length of the text would wrap round to a huge count. Padding
        // the untrusted comment leaves the other three lines valid, so the size is the one thing
        // that can be refused.
        l.untrusted += std::string(size - l.text().size(), 'x');
        return l.text();
    };
    // One case to a line, however long: the table reads as one.
    // clang-format off
    const std::vector<fileCase> table{
        {"as written", [](L l) { return l.text(); }, ""},
        {"CR LF line ends", [](L l) { return l.untrusted + "\r\n" + l.signature + "\r\n" + l.trusted + "\r\n" + l.global + "\r\n"; }, ""},
        {"empty comments", [](L l) { l.untrusted = "untrusted comment: "; l.trusted = "trusted comment: "; return l.text(); }, ""},
        {"exactly the size limit", [&](L l) { return sized(l, 4096); }, ""},
        {"a byte over the size limit", [&](L l) { return sized(l, 4097); }, "signature file: larger than 4096 bytes"},
        {"empty", [](L) { return std::string(); }, "signature file: not four lines"},
        {"no final line end", [](L l) { auto t = l.text(); t.pop_back(); return t; }, "signature file: not four lines"},
        {"cut in the signature line", [](L l) { return l.text().substr(0, 90); }, "signature file: not four lines"},
        {"a blank line after it", [](L l) { return l.text() + "\n"; }, "text after the fourth line"},
        {"a fifth line", [](L l) { return l.text() + l.global + "\n"; }, "text after the fourth line"},
        {"a carriage return inside the trusted comment", [](L l) { l.trusted += "\rx"; return l.text(); }, "a carriage return inside line 3"},
        {"untrusted prefix without its blank", [](L l) { l.untrusted = "untrusted comment:x"; return l.text(); }, "line 1 is not an untrusted comment"},
        {"lines 1 and 3 swapped", [](L l) { std::swap(l.untrusted, l.trusted); return l.text(); }, "line 1 is not an untrusted comment"},
        {"trusted prefix in capitals", [](L l) { l.trusted = "Trusted comment: x"; return l.text(); }, "line 3 is not a trusted comment"},
        {"a blank after the signature", [](L l) { l.signature += " "; return l.text(); }, "line 2 is not base64"},
        {"signature without its padding", [](L l) { l.signature.pop_back(); return l.text(); }, "line 2 is not base64"},
        {"signature four characters short", [](L l) { l.signature.erase(10, 4); return l.text(); }, "line 2 holds 71 bytes, not 74"},
        {"global signature cut", [](L l) { l.global.erase(0, 4); return l.text(); }, "line 4 holds 61 bytes, not 64"},
        {"global signature in URL-safe base64", [](L l) { for (char& c : l.global) c = c == '/' ? '_' : c == '+' ? '-' : c; return l.text(); }, "line 4 is not base64"},
        {"unknown algorithm", [](L l) { l.signature = editDecoded(l.signature, 1, [](char& c) { c = 'X'; }); return l.text(); }, "unknown algorithm"},
        {"algorithm in lower case", [](L l) { l.signature = editDecoded(l.signature, 0, [](char& c) { c = 'e'; }); return l.text(); }, "unknown algorithm"},
    };
    // clang-format on
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        // parseSignature only reads the form. Edits that spoil a signature but keep lengths,
        // prefixes and alphabet would pass here; the Verify tests below cover those.
        auto sig = minisign::parseSignature(c.make(base));
        if (c.error.empty()) {
            // The streamed message is evaluated only when the check fails, so err() is not called
            // on a result that holds a value.
            EXPECT_TRUE(sig.ok()) << sig.err().text();
        } else {
            ASSERT_FALSE(sig.ok());
            // Rows leave out the common prefix to stay short. Finding it at position 0 means that
            // the row spelled out the full text, and then it is not added a second time.
            const std::string expected =
                c.error.rfind("signature file: ", 0) == 0 ? c.error : "signature file: " + c.error;
            EXPECT_EQ(sig.err().text(), expected);
        }
    }
}

// ---- verification --------------------------------------------------------------------------

TEST(Verify, FixedVectors)
{
    const documentTrust trust(fixedKey);
    // verify returns a status that is empty on success and holds the error otherwise, so false is
    // the good outcome here and in the tests that follow.
    EXPECT_FALSE(trust.verify(fixedSignature, fixedDocument));
    auto legacy = trust.verify(fixedLegacySignature, fixedDocument);
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->text(), legacyRefused);
    // One digit of the address differs. The signature file itself is intact, so the error has to
    // come from comparing it with the document.
    auto changed = trust.verify(fixedSignature, "{\"ip\":\"10.0.0.8\",\"port\":2000}\n");
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->text(), "signature: does not match the document");
}

// Signatures by the real minisign tool, made with throw-away keys when the tests started, and
// edits of them that an attacker on the path could make.
TEST(Verify, MadeByMinisign)
{
    struct verifyCase {
        const char* name;
        std::string signatureFile;
        std::string document;
        std::string error; // "" for a valid signature
    };
    using test::signedFixture;
    const std::string doc = signedFixture("server.json");
    const std::string sig = signedFixture("server.json.minisig");
    const std::string legacy = signedFixture("server.json.legacy.minisig");
    const auto lines = signatureLines::of(sig);
    // The flip below writes to the middle byte, which an empty document does not have. An empty
    // fixture would also make several rows meaningless, so the test stops here.
    ASSERT_FALSE(doc.empty());
    ASSERT_TRUE(lines.trusted.find("hashed") != std::string::npos) << "minisign's default is no longer prehashed";
    // Each call edits a fresh copy of the four lines and returns the whole file text, which keeps
    // the edits of one row out of the others.
    auto with = [&](auto edit) {
        signatureLines l = lines;
        edit(l);
        return l.text();
    };
    std::string flippedDoc = doc;
    flippedDoc[flippedDoc.size() / 2] ^= 0x01;
    // Key b's signature with key a's id written over its own.
    signatureLines relabelled = signatureLines::of(signedFixture("server.json.b.minisig"));
    // In the decoded line the id follows the two algorithm bytes, at offsets 2 to 9. The loop
    // below writes those eight bytes over the id in key b's signature. The id check then passes,
    // and the signature itself has to fail.
    const std::string idA = minisign::decodeBase64(lines.signature)->substr(2, 8);
    for (std::size_t i = 0; i < 8; ++i)
        relabelled.signature = editDecoded(relabelled.signature, 2 + i, [&](char& c) { c = idA[i]; });

    signatureLines relabelledLegacy = signatureLines::of(legacy);
    // Changing the second byte from 'd' to 'D' gets the file past the refusal of legacy
    // signatures. The signature was made over the document itself but is now checked against its
    // hash, so it cannot match.
    relabelledLegacy.signature = editDecoded(relabelledLegacy.signature, 1, [](char& c) { c = 'D'; });

    // The two messages tell which check failed. A changed signature line spoils the global
    // signature too, yet its row expects this first message, so the document has to be checked
    // before the trusted comment.
    const std::string noMatch = "signature: does not match the document";
    const std::string badComment = "signature: does not match its trusted comment";
    // One case to a line, however long: the table reads as one.
    // clang-format off
    const std::vector<verifyCase> table{
        {"prehashed", sig, doc, ""},
        {"legacy", legacy, doc, legacyRefused},
        {"untrusted comment changed", with([](signatureLines& l) { l.untrusted = "untrusted comment: anything at all"; }), doc, ""},
        {"a byte of the document flipped", sig, flippedDoc, noMatch},
        {"a byte more in the document", sig, doc + " ", noMatch},
        {"legacy, a byte of the document flipped", legacy, flippedDoc, legacyRefused},
        {"a byte of the signature flipped", with([](signatureLines& l) { l.signature = flipByte(l.signature, 40); }), doc, noMatch},
        {"prehashed signature read as legacy", with([](signatureLines& l) { l.signature = editDecoded(l.signature, 1, [](char& c) { c = 'd'; }); }), doc, legacyRefused},
        // The one document that such a signature did match: the hash its "ED" form signs.
        {"prehashed signature read as legacy, over the document's BLAKE2b", with([](signatureLines& l) { l.signature = editDecoded(l.signature, 1, [](char& c) { c = 'd'; }); }), signedFixture("server.json.b2"), legacyRefused},
        {"a byte of the trusted comment flipped", with([](signatureLines& l) { l.trusted[20] ^= 0x01; }), doc, badComment},
        {"trusted comment of the legacy signature", with([&](signatureLines& l) { l.trusted = signatureLines::of(legacy).trusted; }), doc, badComment},
        {"legacy signature relabelled prehashed", relabelledLegacy.text(), doc, noMatch},
        {"a byte of the global signature flipped", with([](signatureLines& l) { l.global = flipByte(l.global, 5); }), doc, badComment},
        {"another key's signature", signedFixture("server.json.b.minisig"), doc, "signature: made with another key"},
        {"another key's signature under this key's id", relabelled.text(), doc, noMatch},
        {"a signature over another document", signedFixture("other.json.minisig"), doc, noMatch},
        {"missing", "", doc, "signature file: not four lines"},
        {"truncated", sig.substr(0, sig.size() / 2), doc, "signature file: not four lines"},
        {"oversized", with([](signatureLines& l) { l.untrusted += std::string(4096, 'x'); }), doc, "signature file: larger than 4096 bytes"},
    };
    // clang-format on
    const documentTrust trust = test::fixtureTrust("a");
    // The rows share one trust object, so verifying must leave nothing behind in it: a refused
    // file must not affect the next verdict.
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        status st = trust.verify(c.signatureFile, c.document);
        if (c.error.empty()) {
            EXPECT_FALSE(st) << st->text();
        } else {
            ASSERT_TRUE(st);
            EXPECT_EQ(st->text(), c.error);
        }
    }
}

// ---- trusted comments ----------------------------------------------------------------------

TEST(TrustedComment, MinisignsFieldsAndAnOperatorsOwnWords)
{
    struct commentCase {
        const char* comment = "";
        // Optionals keep a missing field apart from an empty or zero one: "timestamp:0" with
        // "file:" gives 0 and an empty name, not two missing values.
        std::optional<std::int64_t> timestamp{};
        std::optional<std::string> file{};
    };
    // Fields are separated by tabs and recognised only at their start, so a blank before "file:"
    // does not begin a field. The first of two equal fields wins. A timestamp is digits alone:
    // eighteen of them are read, while the nineteen of 1234567890123456789 are refused although
    // the number would fit. A bad timestamp does not spoil the file name beside it.
    const commentCase table[] = {
        {"timestamp:1700000000\tfile:manifest.json\thashed", 1700000000, "manifest.json"},
        {"timestamp:1700000000\tfile:server.json", 1700000000, "server.json"},
        {"timestamp:0\tfile:", 0, ""},
        {"file:a b.json\ttimestamp:42", 42, "a b.json"},
        {"timestamp:999999999999999999", 999999999999999999, std::nullopt},
        {"signed by the operator", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"timestamp: 1700000000", std::nullopt, std::nullopt},
        {"timestamp:-1700000000", std::nullopt, std::nullopt},
        {"timestamp:1700000000x\tfile:x", std::nullopt, "x"},
        {"timestamp:1234567890123456789", std::nullopt, std::nullopt},
        {"timestamp:", std::nullopt, std::nullopt},
        {"Timestamp:1700000000 file:manifest.json", std::nullopt, std::nullopt},
        {"note timestamp:1700000000", std::nullopt, std::nullopt},
        {"timestamp:1\ttimestamp:2\tfile:a\tfile:b", 1, "a"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.comment);
        const auto facts = minisign::readTrustedComment(c.comment);
        EXPECT_EQ(facts.timestamp, c.timestamp);
        EXPECT_EQ(facts.file, c.file);
    }
}

// ---- which documents the launcher takes ----------------------------------------------------

// The name in minisign's trusted comment: the signature of one document never passes for
// another's, by the same key, whichever way round; an operator's own comment names none.
TEST(DocumentTrust, ASignatureVouchesOnlyForTheDocumentItWasMadeFor)
{
    struct vouchCase {
        const char* name = "";
        std::string fixture{}; // the document; its signature is <fixture>.minisig
        std::string servedAs{};
        std::string error{}; // "" when vouched for
        std::optional<std::int64_t> timestamp{};
    };
    // Rows whose error is empty and that give no timestamp expect none: an operator's comment
    // names no document, so it is accepted under another name but yields no time. The stamped
    // "new" and "old" times are 86400 seconds apart, one day.
    const std::vector<vouchCase> table{
        {"the manifest as itself", "stamped/new/manifest.json", "manifest.json", "", 1700086400},
        {"the server information as itself", "stamped/old/server.json", "server.json", "", 1700000000},
        {"the server information as the manifest", "stamped/new/server.json", "manifest.json",
         "signature: made for \"server.json\", not \"manifest.json\""},
        {"the manifest as the server information", "stamped/new/manifest.json", "server.json",
         "signature: made for \"manifest.json\", not \"server.json\""},
        {"another document as the server information", "other.json", "server.json",
         "signature: made for \"other.json\", not \"server.json\""},
        {"an operator's own comment", "stamped/custom/manifest.json", "server.json", ""},
    };
    const documentTrust trust = test::fixtureTrust("a");
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        // vouch takes the signature, the document's bytes and the name it was served under, and
        // returns the facts of the trusted comment only when the signature matches and the name
        // does not contradict it.
        auto facts = trust.vouch(signedFixture(c.fixture + ".minisig"), signedFixture(c.fixture), c.servedAs);
        if (c.error.empty()) {
            ASSERT_TRUE(facts.ok()) << facts.err().text();
            EXPECT_EQ(facts->timestamp, c.timestamp);
        } else {
            ASSERT_FALSE(facts.ok());
            EXPECT_EQ(facts.err().text(), c.error);
            EXPECT_EQ(facts.err().kind(), errorKind::badSignature);
        }
    }
    // The bytes are checked first, and without a key nothing is.
    auto forged = trust.vouch(signedFixture("stamped/new/manifest.json.minisig"), "{}", "manifest.json");
    // The name agrees with the signature here, so the refusal can come only from the bytes "{}".
    ASSERT_FALSE(forged.ok());
    EXPECT_EQ(forged.err().text(), "signature: does not match the document");
    auto none = documentTrust().vouch("", "{}", "manifest.json");
    // An empty signature text would be refused as malformed if a key were set. Without one it is
    // not even read, and so there is no timestamp to return.
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->timestamp);
}

TEST(DocumentTrust, NoKeyTakesEveryDocument)
{
    const documentTrust none;
    EXPECT_FALSE(none.needsSignature());
    EXPECT_FALSE(none.verify("", "anything"));
}

TEST(DocumentTrust, AKeyThatDoesNotParseTrustsNothing)
{
    // The fixed key without its last letter: 55 characters, which is not base64.
    const documentTrust broken("RWRufRa4e6JOT0GAYsB1Im19hOxbqZLKmiCwXBwG5L8bfRpFK9jjOXH");
    // A key that was given but cannot be read still demands signatures. If it counted as no key, a
    // typing error in the setting would switch verification off and let any document through.
    EXPECT_TRUE(broken.needsSignature());
    auto st = broken.verify(fixedSignature, fixedDocument);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->text(), "public key: not base64");
}

TEST(DocumentTrust, BuiltInIsTheKeyOfTheBuild)
{
    EXPECT_EQ(builtInTrust().needsSignature(), !builtInSigningKeyText().empty());
    // The braces refuse a narrowing conversion, so a setting that does not fit 64 bits fails the
    // build instead of being cut down.
    EXPECT_EQ(builtInSignedNotBefore(), std::int64_t{SORVAN_SIGNED_NOT_BEFORE_SETTING});
    if (builtInTrust().needsSignature()) {
        EXPECT_EQ(builtInTrust().notBefore(), builtInSignedNotBefore());
    }
    // The second argument is the earliest time accepted; leaving it out gives 0.
    EXPECT_EQ(documentTrust(fixedKey, 1700000000).notBefore(), 1700000000);
    EXPECT_EQ(documentTrust(fixedKey).notBefore(), 0);
    if (!builtInSigningKeyText().empty()) {
        EXPECT_TRUE(minisign::parsePublicKey(builtInSigningKeyText()).ok());
    }
}

} // namespace
} // namespace sorvan
