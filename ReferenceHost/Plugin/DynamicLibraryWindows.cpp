/*
 * Implements the loader calls with the Win32 API. Paths are converted between the UTF-8 of the
 * callers and the UTF-16 that Windows takes. Failures are put into words by LastErrorText, which
 * reads the thread's last error and so has to run before another call replaces it.
 */
#include <windows.h>

#include "ReferenceHost/Plugin/DynamicLibrary.h"

namespace refhost {
namespace {

std::string LastErrorText() {
    const DWORD code = GetLastError();
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string reason = length ? std::string(text, length) : std::string();
    // FormatMessageA allocated the text, so it is freed here once copied; LocalFree accepts the
    // null left by a failed call.
    LocalFree(text);
    // System messages usually end in a full stop and a line break; trimming them lets the code
    // follow, as in "The specified module could not be found (error 126)".
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.')) {
        reason.pop_back();
    }
    return (reason.empty() ? std::string("loader error") : reason) + " (error " +
           std::to_string(code) + ")";
}

std::wstring Utf16FromUtf8(const std::string& text) {
    if (text.empty())
        return std::wstring();
    // The first call only measures. The explicit size leaves out the terminating zero, so none
    // ends up inside the string.
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

std::string Utf8FromUtf16(const wchar_t* text, int length) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, &narrow[0], size, nullptr, nullptr);
    return narrow;
}

}  // namespace

void* OpenLibrary(const std::string& path, std::string* error) {
    // A missing file or dependency must come back as an error, never as a dialog box that
    // stops an unattended host.
    DWORD previousMode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previousMode);
    HMODULE library = LoadLibraryW(Utf16FromUtf8(path).c_str());
    // The reason is taken before the mode is restored, as that call could overwrite the last
    // error.
    const std::string reason = library == nullptr ? LastErrorText() : std::string();
    SetThreadErrorMode(previousMode, nullptr);
    if (library == nullptr && error)
        *error = reason;
    return reinterpret_cast<void*>(library);
}

void* FindSymbol(void* library, const char* symbol, std::string* error) {
    FARPROC address = GetProcAddress(static_cast<HMODULE>(library), symbol);
    if (address == nullptr && error)
        *error = LastErrorText();
    return reinterpret_cast<void*>(address);
}

std::string ExecutablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, &buffer[0], static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return std::string();
        // A result equal to the buffer size means the path was cut off, so the buffer doubles,
        // from 260 to 520 and on, until the path fits.
        if (n < buffer.size()) {
            std::string path = Utf8FromUtf16(buffer.data(), static_cast<int>(n));
            // Callers split folders at '/', as they do on every other platform.
            for (char& c : path)
                if (c == '\\')
                    c = '/';
            return path;
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace refhost
