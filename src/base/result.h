// Error values shared by every module: an operation returns success or an error carrying one
// message text, optionally wrapping the error that caused it ("context: inner").
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace sorvan {

// What a caller may need to tell apart without reading texts. A text may hold anything (a path,
// a server's words), so callers branch on the kind alone.
enum class errorKind {
    failure,        // anything else
    busy,           // another holder has what the operation needs; trying later may succeed
    unreachable,    // no complete answer: server not reached, time limit, redirect loop, body cut short or badly coded
    httpStatus,     // the server answered with another status than the one asked for
    malformed,      // a document that does not decode into its record or lacks what it must hold
    badSignature,   // a document its signature does not vouch for: signature unreadable, by another key, not matching
    digestMismatch, // downloaded bytes that are not the listed file's: another digest, or past its signed size
    fileSystem,     // a local file or folder could not be opened, read, written, made, removed or renamed
    noServerInfo,   // the server information could not be had, whatever the reason: a start cannot go on
};

class error {
public:
    explicit error(std::string text, errorKind kind = errorKind::failure) : text_(std::move(text)), kind_(kind) {}
    // With the system's own number for the failure (errno, GetLastError(), a libcurl code), which
    // the text already words: kept for the log, where support looks it up.
    error(std::string text, errorKind kind, long systemCode)
        : text_(std::move(text)), kind_(kind), systemCode_(systemCode)
    {
    }

    // "context: inner", with the inner error kept reachable through cause() and its kind kept.
    static error wrap(const std::string& context, error inner)
    {
        error e(context + ": " + inner.text_, inner.kind_);
        e.cause_ = std::make_shared<const error>(std::move(inner));
        return e;
    }

    // The same text and cause, but of kind `kind`: for a caller to whom every failure of a step
    // means one thing, whatever it was inside (the inner error keeps its own kind).
    static error wrap(const std::string& context, error inner, errorKind kind)
    {
        error e = wrap(context, std::move(inner));
        e.kind_ = kind;
        return e;
    }

    const std::string& text() const { return text_; }
    errorKind kind() const { return kind_; }
    const error* cause() const { return cause_.get(); }
    // The system's number, when this error or one it wraps carries one (the innermost wins).
    std::optional<long> systemCode() const
    {
        if (cause_)
            if (auto inner = cause_->systemCode())
                return inner;
        return systemCode_;
    }

    // The innermost error of the chain.
    const error& root() const { return cause_ ? cause_->root() : *this; }

private:
    std::string text_;
    errorKind kind_;
    std::optional<long> systemCode_;
    std::shared_ptr<const error> cause_;
};

// The result of an operation without a value: empty on success.
using status = std::optional<error>;

// A value or an error.
template <class T>
class result {
public:
    result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    result(error e) : v_(std::in_place_index<1>, std::move(e)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const error& err() const { return std::get<1>(v_); }
    // The error as a status (empty when this holds a value).
    status takeStatus() const { return ok() ? status{} : status{err()}; }

private:
    std::variant<T, error> v_;
};

} // namespace sorvan
