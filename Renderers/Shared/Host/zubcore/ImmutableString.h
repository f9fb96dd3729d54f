// Interned, immutable 8-bit text of the core library.
#pragma once

#include <cstddef>
#include <functional>

#include "HostLibrariesApi.h"

namespace zubcore {

/// An interned string: equal texts share one handle for the life of the process, so copies
/// are one pointer and comparison and ordering look at the handle, never at the characters.
/// Interned texts are never freed. The handle is the object's first (and only) member.
class HOSTLIB_API ImmutableString {
public:
    /// The null string (empty text, null handle).
    constexpr ImmutableString() noexcept = default;
    ImmutableString(const ImmutableString&) noexcept = default;
    ImmutableString(ImmutableString&&) noexcept = default;
    ImmutableString& operator=(const ImmutableString&) noexcept = default;
    ImmutableString& operator=(ImmutableString&&) noexcept = default;
    ~ImmutableString() = default;

    /// Interns a text of static storage duration (a literal). Null or "" give sNullString.
    static ImmutableString CreateStatic(const char* text);
    /// Interns a text of any lifetime; the characters are copied. Null or "" give sNullString.
    static ImmutableString CreateDynamic(const char* text);

    /// The characters, NUL-terminated; never null ("" for the null string).
    const char* c_str() const noexcept { return text_ ? text_ : ""; }
    /// Number of characters before the terminating NUL.
    size_t size() const noexcept;
    bool empty() const noexcept { return text_ == nullptr; }
    /// The interned handle; equal texts give equal handles, the null string gives null.
    const void* Handle() const noexcept { return text_; }

    /// The empty value.
    static const ImmutableString sNullString;

private:
    explicit constexpr ImmutableString(const char* interned) noexcept : text_(interned) {}
    static ImmutableString Intern(const char* text);

    const char* text_ = nullptr;  // interned characters, preceded by their length
};

/// Same handle, hence same text.
inline bool operator==(const ImmutableString& a, const ImmutableString& b) noexcept {
    return a.Handle() == b.Handle();
}
inline bool operator!=(const ImmutableString& a, const ImmutableString& b) noexcept {
    return a.Handle() != b.Handle();
}
/// Orders by handle address (unsigned), not alphabetically; stable within one process.
inline bool operator<(const ImmutableString& a, const ImmutableString& b) noexcept {
    return std::less<const void*>()(a.Handle(), b.Handle());
}

}  // namespace zubcore

namespace std {
/// Hashes by handle, for unordered containers.
template <>
struct hash<zubcore::ImmutableString> {
    size_t operator()(const zubcore::ImmutableString& s) const noexcept {
        return std::hash<const void*>()(s.Handle());
    }
};
}  // namespace std
