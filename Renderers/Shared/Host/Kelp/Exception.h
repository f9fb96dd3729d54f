// Exceptions of the foundation library.
#pragma once

#include <exception>
#include <string>

#include "HostLibrariesApi.h"

namespace Kelp {

/// Base exception of the foundation library.
class HOSTLIB_API Exception : public std::exception {
public:
    Exception();
    explicit Exception(const char* message);
    ~Exception() override;
    const char* what() const noexcept override;

private:
    std::string message_;
};

/// Thrown when an empty InterfaceRef is dereferenced.
class HOSTLIB_API NullInterfaceException : public Exception {
public:
    NullInterfaceException();
    ~NullInterfaceException() override;
};

}  // namespace Kelp
