// Push decoding of JSON documents into plain records: the body is fed piece by piece as it
// arrives, only the first JSON value is read, and the decoder says when it has ended. Each
// document's record and schema sit in a file of their own (serverinfo.h, patchmanifest.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace sorvan::json {

// How a field's value is read.
//  text:       a string.
//  numberText: a number, kept as its literal; or a string whose content is a JSON number.
//  integer:    a number literal without fraction or exponent, within the int64 range.
//  objectList: an array whose elements are objects (or null, for an element left empty).
// Any other JSON type fails the whole decoding; null leaves the field as it was.
enum class fieldKind { text, numberText, integer, objectList };

struct objectSchema;

// One field of a record, bound to a key. Records are reached through void* so that one decoder
// serves every record type; the accessors below come from the helpers at the end of this file.
struct fieldSchema {
    std::string_view key; // lower case, as the documents write it
    fieldKind kind;
    void (*setText)(void* record, std::string value) = nullptr;     // text, numberText
    void (*setInteger)(void* record, std::int64_t value) = nullptr; // integer
    void (*clearList)(void* record) = nullptr;                      // objectList
    void* (*appendElement)(void* record) = nullptr;                 // objectList: a new element
    const objectSchema* element = nullptr;                          // objectList
};

struct objectSchema {
    const fieldSchema* fields;
    std::size_t count;
};

struct limits {
    std::size_t maxBytes;       // of the document, white space before it included
    std::size_t maxDepth = 512; // nesting of arrays and objects, skipped values included
    // Elements of object lists in the whole document. The byte cap alone does not bound memory:
    // every element becomes a record many times the size of its "{}".
    std::size_t maxElements = static_cast<std::size_t>(-1);
};

// Decodes the first JSON value of a stream into `record`, which must outlive the decoder. The
// value must be an object (filled in) or null (the record stays as it was).
class decoder {
public:
    decoder(const objectSchema& schema, void* record, limits lim);
    ~decoder();
    decoder(const decoder&) = delete;
    decoder& operator=(const decoder&) = delete;

    // Reads the next piece. True while more input is wanted; false once the value has ended or
    // decoding has failed (finish() tells which).
    bool feed(std::string_view piece);
    // Ends the input and gives the outcome: success only for a complete value that decoded; every
    // refusal is of kind malformed.
    status finish();

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// A whole text at once.
status decode(std::string_view text, const objectSchema& schema, void* record, limits lim);

// ---- Building blocks of the schemas ----------------------------------------------------------

// True when `a` and `b` are equal under Unicode simple case folding (for the letters that fold
// into ASCII: "ſ" is an "s", the Kelvin sign a "k").
bool foldEqual(std::string_view a, std::string_view b);
// True when `s` is a number as JSON writes one (RFC 8259, section 6).
bool isJsonNumber(std::string_view s);

template <class M>
struct memberTraits;
template <class C, class T>
struct memberTraits<T C::*> {
    using record = C;
    using value = T;
};

template <auto Member>
void storeText(void* record, std::string value)
{
    static_cast<typename memberTraits<decltype(Member)>::record*>(record)->*Member = std::move(value);
}

template <auto Member>
void storeInteger(void* record, std::int64_t value)
{
    static_cast<typename memberTraits<decltype(Member)>::record*>(record)->*Member = value;
}

template <auto Member>
void clearMemberList(void* record)
{
    (static_cast<typename memberTraits<decltype(Member)>::record*>(record)->*Member).clear();
}

template <auto Member>
void* appendMemberElement(void* record)
{
    return &(static_cast<typename memberTraits<decltype(Member)>::record*>(record)->*Member).emplace_back();
}

template <auto Member>
constexpr fieldSchema textField(std::string_view key)
{
    return {key, fieldKind::text, &storeText<Member>};
}

template <auto Member>
constexpr fieldSchema numberTextField(std::string_view key)
{
    return {key, fieldKind::numberText, &storeText<Member>};
}

template <auto Member>
constexpr fieldSchema integerField(std::string_view key)
{
    return {key, fieldKind::integer, nullptr, &storeInteger<Member>};
}

template <auto Member>
constexpr fieldSchema listField(std::string_view key, const objectSchema& element)
{
    return {key,     fieldKind::objectList, nullptr, nullptr, &clearMemberList<Member>, &appendMemberElement<Member>,
            &element};
}

} // namespace sorvan::json
