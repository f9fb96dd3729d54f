#include "zubcore/ImmutableString.h"

#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_set>

namespace zubcore {

namespace {

// Every interned text lives in its own block: its length (size_t), then the characters and
// a NUL. Blocks are never freed, so handles stay valid for the life of the process, also
// during static destruction.
class InternTable {
public:
    const char* Intern(const char* text, size_t length) {
        const std::string_view key(text, length);
        // One plain mutex: the read-write lock of the Windows (mingw-w64) runtime has been
        // seen to let a writer in beside readers.
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = texts_.find(key);
        if (it != texts_.end())
            return it->data();
        char* block = new char[sizeof(size_t) + length + 1];
        std::memcpy(block, &length, sizeof(size_t));
        char* chars = block + sizeof(size_t);
        std::memcpy(chars, text, length);
        chars[length] = '\0';
        texts_.insert(std::string_view(chars, length));
        return chars;
    }

private:
    std::mutex mutex_;
    std::unordered_set<std::string_view> texts_;
};

InternTable& Table() {
    static InternTable* table = new InternTable();  // deliberately never destroyed
    return *table;
}

}  // namespace

const ImmutableString ImmutableString::sNullString;

ImmutableString ImmutableString::Intern(const char* text) {
    if (!text || !*text)
        return ImmutableString();
    return ImmutableString(Table().Intern(text, std::strlen(text)));
}

ImmutableString ImmutableString::CreateStatic(const char* text) {
    return Intern(text);
}

ImmutableString ImmutableString::CreateDynamic(const char* text) {
    return Intern(text);
}

size_t ImmutableString::size() const noexcept {
    if (!text_)
        return 0;
    size_t length;
    std::memcpy(&length, text_ - sizeof(size_t), sizeof(size_t));
    return length;
}

}  // namespace zubcore
