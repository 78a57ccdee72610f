// AObject: the root class's default slots and its class-level allocation.
#include "AObject.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "XError.h"

// Gives the root class its defaults: Copy and SubclassResponsibility raise an XError that carries
// ClassName(), the identity and size queries answer for AObject itself, and storage is taken with
// malloc and given back with free.
void AObject::Dispose() { delete this; }

AObject* AObject::Copy() const {
    DoesNotImplement();
    return nullptr;
}

void AObject::SubclassResponsibility() const {
    XRaise("CORE_SUBCLASS_RESPONSIBILITY", XStr{"class"}, ClassName());
}

void AObject::DoesNotImplement() const {
    XRaise("CORE_DOES_NOT_IMPLEMENT", XStr{"class"}, ClassName());
}

const char* AObject::ClassName() const { return "AObject"; }

bool AObject::IsInstanceOf(const char* name) const { return name && std::strcmp(name, "AObject") == 0; }

void AObject::Dump(int (*printer)(const char*)) const {
    if (!printer) return;
    char line[96];
    std::snprintf(line, sizeof line, "%s at %p\n", ClassName(), static_cast<const void*>(this));
    printer(line);
}

size_t AObject::Size() const { return sizeof(AObject); }

bool AObject::DebugCheck() const { return true; }

void AObject::IObject() {}

void* AObject::operator new(size_t size) {
    // malloc(0) may return null, so a zero size asks for one byte; a null result then means only
    // that memory has run out.
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

void AObject::operator delete(void* p) { std::free(p); }
