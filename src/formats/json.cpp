// The launcher's JSON reading rules over Boost.JSON's push parser: first value only, keys matched
// exactly and then by simple case folding, unknown keys skipped, null leaves a field alone, any
// type mismatch fails the whole document.
// Sections:
//   Text helpers               case folding of keys, number texts
//   Lone surrogate escapes     a filter before the parser: lone "\u" surrogates become U+FFFD
//   The decoder                the push-parser handler that fills a record by its schema

#include "formats/json.h"

#include <boost/json/basic_parser_impl.hpp>
// Boost.JSON's compiled part (errors, the parser's stack), built here once for the whole program.
#include <boost/json/src.hpp>

#include <algorithm>
#include <charconv>
#include <vector>

#include "base/utf8.h"

namespace sorvan::json {

// ---- Text helpers --------------------------------------------------------------------------

namespace {

// Simple case folding, for the code points that fold into ASCII; every other code point is
// returned as it is (it can never equal an ASCII key).
char32_t foldToAscii(char32_t c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 'a';
    if (c == 0x017F) // LATIN SMALL LETTER LONG S
        return 's';
    if (c == 0x212A) // KELVIN SIGN
        return 'k';
    return c;
}

} // namespace

bool foldEqual(std::string_view a, std::string_view b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size())
        if (foldToAscii(utf8::next(a, i)) != foldToAscii(utf8::next(b, j)))
            return false;
    return i == a.size() && j == b.size();
}

bool isJsonNumber(std::string_view s)
{
    std::size_t i = 0;
    auto digit = [&](std::size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
    auto digits = [&] {
        std::size_t start = i;
        while (digit(i))
            ++i;
        return i > start;
    };
    if (i < s.size() && s[i] == '-')
        ++i;
    if (i < s.size() && s[i] == '0')
        ++i;
    else if (!digits())
        return false;
    if (i < s.size() && s[i] == '.') {
        ++i;
        if (!digits())
            return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        if (!digits())
            return false;
    }
    return i == s.size();
}

// ---- Lone surrogate escapes ----------------------------------------------------------------

namespace {

// Boost.JSON refuses a "\u" escape of a lone UTF-16 surrogate; other readers take it as
// U+FFFD. This filter sits before the parser and rewrites such escapes to "\uFFFD", which has
// the same length, so nothing else about the document changes. It follows only strings and
// escapes; text that is not JSON passes through for the parser to refuse.
class surrogateFilter {
public:
    void push(std::string_view in, std::string& out)
    {
        std::size_t i = 0;
        while (i < in.size()) {
            char c = in[i];
            switch (state_) {
            case outside: {
                std::size_t q = in.find('"', i);
                std::size_t end = q == std::string_view::npos ? in.size() : q + 1;
                out.append(in.data() + i, end - i);
                i = end;
                if (q != std::string_view::npos)
                    state_ = inString;
                continue;
            }
            case inString: {
                std::size_t k = i;
                while (k < in.size() && in[k] != '"' && in[k] != '\\')
                    ++k;
                out.append(in.data() + i, k - i);
                i = k;
                if (k == in.size())
                    continue;
                if (in[k] == '"') {
                    out += '"';
                    state_ = outside;
                } else {
                    escape_ = "\\";
                    state_ = afterBackslash;
                }
                ++i;
                continue;
            }
            case afterHigh: // a high surrogate escape is held; only "\u" and a low one pair with it
                if (c == '\\') {
                    escape_ = "\\";
                    state_ = afterBackslash;
                    ++i;
                } else {
                    dropHeld(out);
                    state_ = inString; // c is looked at again there
                }
                continue;
            case afterBackslash:
                escape_ += c;
                ++i;
                if (c == 'u') {
                    state_ = hexDigits;
                } else {
                    dropHeld(out);
                    out += escape_;
                    state_ = inString;
                }
                continue;
            case hexDigits:
                escape_ += c;
                ++i;
                if (!isHex(c)) {
                    dropHeld(out);
                    out += escape_;
                    state_ = inString;
                } else if (escape_.size() == 6) {
                    unitDone(out);
                }
                continue;
            }
        }
    }

    // End of input: whatever is held goes out.
    void flush(std::string& out)
    {
        dropHeld(out);
        if (state_ == afterBackslash || state_ == hexDigits)
            out += escape_;
        escape_.clear();
        state_ = outside;
    }

private:
    enum { outside, inString, afterBackslash, hexDigits, afterHigh } state_ = outside;
    std::string escape_; // the escape being read, from its backslash on
    std::string held;    // a high surrogate escape waiting for its partner

    static bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

    void dropHeld(std::string& out)
    {
        if (!held.empty())
            out += "\\uFFFD";
        held.clear();
    }

    void unitDone(std::string& out)
    {
        unsigned unit = 0;
        std::from_chars(escape_.data() + 2, escape_.data() + 6, unit, 16);
        bool high = unit >= 0xD800 && unit <= 0xDBFF;
        bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (!held.empty() && low) {
            out += held;
            out += escape_;
            held.clear();
            state_ = inString;
        } else {
            dropHeld(out);
            if (high) {
                held = escape_;
                state_ = afterHigh;
            } else {
                out += low ? "\\uFFFD" : escape_;
                state_ = inString;
            }
        }
        escape_.clear();
    }
};

} // namespace

// ---- The decoder ---------------------------------------------------------------------------

namespace {

using boost::json::error_code;
using boost::json::string_view;

constexpr int noField = -1;   // no key read yet in this object
constexpr int skipField = -2; // the key matches no field: its value is skipped

enum class valueType { object, array, string, number, boolean, null };

const char* typeName(valueType t)
{
    switch (t) {
    case valueType::object: return "an object";
    case valueType::array: return "an array";
    case valueType::string: return "a string";
    case valueType::number: return "a number";
    case valueType::boolean: return "a boolean";
    case valueType::null: return "null";
    }
    return "";
}

struct frame {
    const objectSchema* schema = nullptr; // object frame
    const fieldSchema* list = nullptr;    // list frame: the list field of `record`
    void* record = nullptr;
    int pending = noField; // object frame: the field that the next value goes to
};

struct state {
    const objectSchema* rootSchema;
    void* rootRecord;
    std::vector<frame> stack;
    int skipDepth = 0; // inside a skipped array or object
    std::string text;  // a key, string or number read in parts
    std::string failure;
    std::size_t maxElements = static_cast<std::size_t>(-1);
    std::size_t elements = 0; // list elements appended so far, over the whole document

    // Where the value that begins now goes.
    enum class slot { root, skip, field, element };
    slot next() const
    {
        if (skipDepth > 0)
            return slot::skip;
        if (stack.empty())
            return slot::root;
        const frame& f = stack.back();
        if (f.list)
            return slot::element;
        return f.pending >= 0 ? slot::field : slot::skip;
    }
    const fieldSchema& pendingField() const
    {
        const frame& f = stack.back();
        return f.schema->fields[f.pending];
    }

    bool mismatch(valueType t, error_code& ec)
    {
        switch (next()) {
        case slot::root: failure = std::string("json: the document is ") + typeName(t) + ", not an object"; break;
        case slot::element:
            failure =
                std::string("json: an element of \"") + std::string(stack.back().list->key) + "\" is " + typeName(t);
            break;
        default: failure = "json: \"" + std::string(pendingField().key) + "\" cannot be " + typeName(t); break;
        }
        ec = boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
        return false;
    }

    // A new element at the end of the list being read; false past the element cap.
    bool appendElement(void*& element, error_code& ec)
    {
        const fieldSchema& list = *stack.back().list;
        if (elements == maxElements) {
            failure =
                "json: \"" + std::string(list.key) + "\" has more than " + std::to_string(maxElements) + " elements";
            ec = boost::system::errc::make_error_code(boost::system::errc::value_too_large);
            return false;
        }
        ++elements;
        element = list.appendElement(stack.back().record);
        return true;
    }

    // A scalar or a container has ended: its object expects a key again.
    void valueEnded()
    {
        if (skipDepth == 0 && !stack.empty() && !stack.back().list)
            stack.back().pending = noField;
    }

    // Whether a value of type `t` may go where the next value goes, for the kinds that accept it.
    bool accepts(valueType t) const
    {
        switch (next()) {
        case slot::skip: return true;
        case slot::root: return t == valueType::object || t == valueType::null;
        case slot::element: return t == valueType::object || t == valueType::null;
        case slot::field: break;
        }
        if (t == valueType::null)
            return true;
        switch (pendingField().kind) {
        case fieldKind::text: return t == valueType::string;
        case fieldKind::numberText: return t == valueType::string || t == valueType::number;
        case fieldKind::integer: return t == valueType::number;
        case fieldKind::objectList: return t == valueType::array;
        }
        return false;
    }

    bool containerBegins(valueType t, error_code& ec)
    {
        if (!accepts(t))
            return mismatch(t, ec);
        switch (next()) {
        case slot::skip: ++skipDepth; break;
        case slot::root: stack.push_back({rootSchema, nullptr, rootRecord}); break;
        case slot::element: {
            void* element = nullptr;
            if (!appendElement(element, ec))
                return false;
            stack.push_back({stack.back().list->element, nullptr, element});
            break;
        }
        case slot::field: {
            const fieldSchema& f = pendingField();
            void* owner = stack.back().record;
            f.clearList(owner); // a later occurrence of the key replaces the list
            stack.push_back({nullptr, &f, owner});
            break;
        }
        }
        return true;
    }

    bool containerEnds()
    {
        if (skipDepth > 0) {
            --skipDepth;
        } else {
            stack.pop_back();
        }
        valueEnded();
        return true;
    }

    bool stringEnds(std::string value, error_code& ec)
    {
        slot s = next();
        if (s == slot::field) {
            const fieldSchema& f = pendingField();
            value = utf8::replaceInvalid(std::move(value));
            if (f.kind == fieldKind::numberText && !isJsonNumber(value)) {
                failure = "json: \"" + std::string(f.key) + "\" holds a string that is not a number";
                ec = boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
                return false;
            }
            f.setText(stack.back().record, std::move(value));
        }
        valueEnded();
        return true;
    }

    bool numberEnds(std::string literal, error_code& ec)
    {
        if (next() == slot::field) {
            const fieldSchema& f = pendingField();
            if (f.kind == fieldKind::numberText) {
                f.setText(stack.back().record, std::move(literal));
            } else {
                std::int64_t v = 0;
                bool plain = literal.find_first_of(".eE") == std::string::npos;
                auto [end, err] = std::from_chars(literal.data(), literal.data() + literal.size(), v);
                if (!plain || err != std::errc() || end != literal.data() + literal.size()) {
                    failure = "json: \"" + std::string(f.key) + "\" is not an integer within 64 bits: " + literal;
                    ec = boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
                    return false;
                }
                f.setInteger(stack.back().record, v);
            }
        }
        valueEnded();
        return true;
    }

    void keyEnds(std::string key)
    {
        frame& f = stack.back();
        key = utf8::replaceInvalid(std::move(key));
        f.pending = skipField;
        for (std::size_t i = 0; i < f.schema->count; ++i)
            if (f.schema->fields[i].key == key) {
                f.pending = static_cast<int>(i);
                return;
            }
        for (std::size_t i = 0; i < f.schema->count; ++i)
            if (foldEqual(f.schema->fields[i].key, key)) {
                f.pending = static_cast<int>(i);
                return;
            }
    }

    // Whether the parts of the current string or number are kept.
    bool keeping() const { return next() == slot::field; }
};

struct handler {
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

    state* st;
    explicit handler(state* s) : st(s) {}

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }
    bool on_object_begin(error_code& ec) { return st->containerBegins(valueType::object, ec); }
    bool on_object_end(std::size_t, error_code&) { return st->containerEnds(); }
    bool on_array_begin(error_code& ec) { return st->containerBegins(valueType::array, ec); }
    bool on_array_end(std::size_t, error_code&) { return st->containerEnds(); }

    bool on_key_part(string_view s, std::size_t, error_code&)
    {
        if (st->skipDepth == 0)
            st->text.append(s.data(), s.size());
        return true;
    }
    bool on_key(string_view s, std::size_t, error_code&)
    {
        if (st->skipDepth == 0) {
            st->text.append(s.data(), s.size());
            st->keyEnds(std::move(st->text));
            st->text.clear();
        }
        return true;
    }

    bool on_string_part(string_view s, std::size_t, error_code& ec)
    {
        if (!st->accepts(valueType::string))
            return st->mismatch(valueType::string, ec);
        if (st->keeping())
            st->text.append(s.data(), s.size());
        return true;
    }
    bool on_string(string_view s, std::size_t, error_code& ec)
    {
        if (!st->accepts(valueType::string))
            return st->mismatch(valueType::string, ec);
        std::string value;
        if (st->keeping()) {
            st->text.append(s.data(), s.size());
            value = std::move(st->text);
            st->text.clear();
        }
        return st->stringEnds(std::move(value), ec);
    }

    bool on_number_part(string_view s, error_code& ec)
    {
        if (!st->accepts(valueType::number))
            return st->mismatch(valueType::number, ec);
        if (st->keeping())
            st->text.append(s.data(), s.size());
        return true;
    }
    bool number(string_view s, error_code& ec)
    {
        if (!st->accepts(valueType::number))
            return st->mismatch(valueType::number, ec);
        std::string literal;
        if (st->keeping()) {
            st->text.append(s.data(), s.size());
            literal = std::move(st->text);
            st->text.clear();
        }
        return st->numberEnds(std::move(literal), ec);
    }
    bool on_int64(std::int64_t, string_view s, error_code& ec) { return number(s, ec); }
    bool on_uint64(std::uint64_t, string_view s, error_code& ec) { return number(s, ec); }
    bool on_double(double, string_view s, error_code& ec) { return number(s, ec); }

    bool on_bool(bool, error_code& ec)
    {
        if (!st->accepts(valueType::boolean))
            return st->mismatch(valueType::boolean, ec);
        st->valueEnded();
        return true;
    }
    bool on_null(error_code& ec)
    {
        if (!st->accepts(valueType::null))
            return st->mismatch(valueType::null, ec);
        void* element = nullptr;
        if (st->next() == state::slot::element && !st->appendElement(element, ec))
            return false;
        st->valueEnded();
        return true;
    }

    bool on_comment_part(string_view, error_code&) { return true; }
    bool on_comment(string_view, error_code&) { return true; }
};

boost::json::parse_options parserOptions(const limits& lim)
{
    boost::json::parse_options opt;
    opt.max_depth = lim.maxDepth;
    opt.allow_invalid_utf8 = true; // replaced with U+FFFD as the strings are read
    return opt;
}

} // namespace

struct decoder::impl {
    state st;
    limits lim;
    boost::json::basic_parser<handler> parser;
    surrogateFilter filter;
    std::string filtered;
    std::size_t total = 0;
    bool finished = false; // the value has ended, or decoding has failed
    status outcome;

    impl(const objectSchema& schema, void* record, limits l)
        : st{&schema, record, {}, 0, {}, {}}, lim(l), parser(parserOptions(l), &st)
    {
        st.maxElements = l.maxElements;
    }

    void fail(const error_code& ec)
    {
        outcome = error(!st.failure.empty() ? st.failure : "json: " + ec.message(), errorKind::malformed);
        finished = true;
    }

    void write(bool more)
    {
        error_code ec;
        parser.write_some(more, filtered.data(), filtered.size(), ec);
        filtered.clear();
        if (ec)
            fail(ec);
        else if (parser.done())
            finished = true;
    }
};

decoder::decoder(const objectSchema& schema, void* record, limits lim)
    : impl_(std::make_unique<impl>(schema, record, lim))
{
}

decoder::~decoder() = default;

bool decoder::feed(std::string_view piece)
{
    impl& d = *impl_;
    if (d.finished)
        return false;
    std::size_t room = d.lim.maxBytes - d.total;
    std::string_view part = piece.substr(0, room);
    d.total += part.size();
    d.filter.push(part, d.filtered);
    if (!d.filtered.empty())
        d.write(true);
    if (!d.finished && piece.size() > room) {
        d.outcome = error("json: the document is larger than " + std::to_string(d.lim.maxBytes) + " bytes",
                          errorKind::malformed);
        d.finished = true;
    }
    return !d.finished;
}

status decoder::finish()
{
    impl& d = *impl_;
    if (!d.finished) {
        d.filter.flush(d.filtered);
        d.write(false);
        if (!d.finished)
            d.outcome = error("json: unexpected end of the document", errorKind::malformed);
        d.finished = true;
    }
    return d.outcome;
}

status decode(std::string_view text, const objectSchema& schema, void* record, limits lim)
{
    decoder d(schema, record, lim);
    d.feed(text);
    return d.finish();
}

} // namespace sorvan::json
