// Root of every reference-counted interface. Operations in table order: AddRef, Release,
// the virtual destructor, QueryInterface, GetIdentity.
#pragma once

#include <cstdint>

#include "zubcore/Guid.h"

/// Result of QueryInterface for an identifier the object does not support.
constexpr int32_t kResultInterfaceNotSupported = static_cast<int32_t>(0xA00A0001u);

class KelpUnknown {
public:
    /// Atomically increments the reference count.
    virtual void AddRef() = 0;
    /// Atomically decrements the count; the last release destroys the object.
    virtual void Release() = 0;

protected:
    virtual ~KelpUnknown() = default;

public:
    /// Stores this object's address into *out and returns 0 when `interfaceID` is one the
    /// object accepts; otherwise stores null and returns kResultInterfaceNotSupported.
    /// Adds no reference.
    virtual int32_t QueryInterface(const zubcore::Guid& interfaceID, void** out) = 0;
    /// The object itself; equal identities mean the same object.
    virtual KelpUnknown* GetIdentity() = 0;
};
