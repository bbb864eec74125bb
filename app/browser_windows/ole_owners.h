#pragma once

// Owners of what COM hands out besides interface pointers (those are WRL's ComPtr): a BSTR,
// and the thread's membership of OLE's single-threaded apartment.
#include <ole2.h>
#include <oleauto.h>
#include <windows.h>

namespace kestrova {

// A BSTR made from a wide string, freed with it. A failed allocation leaves it null, which COM
// reads as the empty string.
class Bstr {
  public:
    explicit Bstr(const wchar_t* text) : text_(::SysAllocString(text)) {}
    ~Bstr() { ::SysFreeString(text_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;

    [[nodiscard]] BSTR get() const { return text_; }

  private:
    BSTR text_;
};

// This thread in OLE's single-threaded apartment for as long as the owner lives. The browser
// control lives only there; a thread already in the multithreaded apartment cannot join it.
class OleApartment {
  public:
    OleApartment() : joined_(SUCCEEDED(::OleInitialize(nullptr))) {}
    ~OleApartment() {
        if (joined_) ::OleUninitialize();
    }
    OleApartment(const OleApartment&) = delete;
    OleApartment& operator=(const OleApartment&) = delete;

    [[nodiscard]] bool joined() const { return joined_; }

  private:
    bool joined_;
};

}  // namespace kestrova
