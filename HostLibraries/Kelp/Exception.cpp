/*
 * Exception types that keep their message in the object, so the pointer from what() is good only
 * as long as the exception itself.
 */
#include "Kelp/Exception.h"

namespace Kelp {

namespace {
constexpr const char* kUnknownMessage = "Unknown exception";
}

Exception::Exception() : message_(kUnknownMessage) {}

// A null message is replaced by the fallback text.
Exception::Exception(const char* message) : message_(message ? message : kUnknownMessage) {}

Exception::~Exception() = default;

const char* Exception::what() const noexcept {
    return message_.c_str();
}

NullInterfaceException::NullInterfaceException()
    : Exception("A NULL interface pointer has been dereferenced.") {}

NullInterfaceException::~NullInterfaceException() = default;

}  // namespace Kelp
