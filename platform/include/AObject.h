// AObject, the root class of the library's objects, and AClaim, a counted claim on an object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "KIVExport.h"

KIV_API_BEGIN

class AObject {
public:
    AObject() = default;
    AObject(const AObject&) = default;
    AObject& operator=(const AObject&) = default;

    // Slots 0-9 of every object of the library.
    virtual void Dispose();  // ends with delete this
    virtual AObject* Copy() const;  // objects that can be copied override it; the base refuses
    virtual void SubclassResponsibility() const;  // raises "CORE_SUBCLASS_RESPONSIBILITY"
    virtual void DoesNotImplement() const;        // raises "CORE_DOES_NOT_IMPLEMENT"
    virtual const char* ClassName() const;
    virtual bool IsInstanceOf(const char* name) const;
    virtual void Dump(int (*printer)(const char*)) const;
    virtual size_t Size() const;
    virtual bool DebugCheck() const;
    virtual void IObject();

    static void* operator new(size_t size);
    static void operator delete(void* p);

protected:
    virtual ~AObject() = default;
};

class AClaim {
public:
    explicit AClaim(int32_t claimKey) : iClaimKey(claimKey) {}
    AClaim(const AClaim&) = default;
    AClaim& operator=(const AClaim&) = default;
    ~AClaim() = default;

    void Claim() { ++iClaims; }
    // Returns true when the last claim went.
    bool Release() { return iClaims > 0 && --iClaims == 0; }
    bool IsClaimed() const { return iClaims > 0; }
    int32_t ClaimKey() const { return iClaimKey; }

private:
    int32_t iClaimKey;
    int32_t iClaims = 0;
};

KIV_API_END
