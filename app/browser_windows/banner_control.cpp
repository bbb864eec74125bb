#include "app/browser_windows/banner_control.h"

#include <exdisp.h>
#include <mshtml.h>
#include <ocidl.h>
#include <wrl/client.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "app/browser_windows/banner_site.h"
#include "app/browser_windows/ole_owners.h"

namespace kestrova {
namespace {

using Microsoft::WRL::ComPtr;

// The control's events flowing into the site, for as long as this lives.
class EventLink {
  public:
    EventLink() = default;
    EventLink(const EventLink&) = delete;
    EventLink& operator=(const EventLink&) = delete;
    ~EventLink() { Cut(); }

    [[nodiscard]] HRESULT Connect(IUnknown* source, IUnknown* sink) {
        ComPtr<IConnectionPointContainer> points;
        HRESULT result = source->QueryInterface(IID_PPV_ARGS(&points));
        if (SUCCEEDED(result))
            result = points->FindConnectionPoint(DIID_DWebBrowserEvents2, &point_);
        if (SUCCEEDED(result)) result = point_->Advise(sink, &cookie_);
        if (FAILED(result)) point_.Reset();
        return result;
    }

    void Cut() {
        if (point_) point_->Unadvise(cookie_);
        point_.Reset();
    }

  private:
    ComPtr<IConnectionPoint> point_;
    DWORD cookie_ = 0;
};

RECT ClientArea(HWND parent) {
    RECT area{};
    ::GetClientRect(parent, &area);
    return area;
}

// The style of an element of the page, or null.
ComPtr<IHTMLStyle> StyleOf(IHTMLElement* element) {
    ComPtr<IHTMLStyle> style;
    if (element == nullptr || FAILED(element->get_style(&style))) return nullptr;
    return style;
}

// Scroll bars of the page come from the document element too (standards mode), not only from
// the body.
void HideDocumentOverflow(IHTMLDocument2* document) {
    ComPtr<IHTMLDocument3> document3;
    ComPtr<IHTMLElement> root;
    if (FAILED(document->QueryInterface(IID_PPV_ARGS(&document3))) ||
        FAILED(document3->get_documentElement(&root))) {
        return;
    }
    if (const auto style = StyleOf(root.Get())) style->put_overflow(Bstr(L"hidden").get());
}

// This module's own file name, in full.
std::wstring ModulePath() {
    HMODULE module = nullptr;
    if (!::GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&ModulePath), &module)) {
        return {};
    }
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        // A full buffer may mean a cut name: try again with room to spare.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace
}  // namespace kestrova

// The C handle is the control and everything it needs to stay alive, in the order they go.
struct KestrovaBanner {
  public:
    using Events = kestrova::BannerSite::Events;

    // Null when the control cannot be made, with everything made so far undone.
    static std::unique_ptr<KestrovaBanner> Create(HWND parent, const Events& events) {
        std::unique_ptr<KestrovaBanner> banner(new KestrovaBanner(parent, events));
        if (!banner->apartment_.joined() || FAILED(banner->Embed(parent))) return nullptr;
        return banner;
    }

    KestrovaBanner(const KestrovaBanner&) = delete;
    KestrovaBanner& operator=(const KestrovaBanner&) = delete;

    ~KestrovaBanner() {
        site_->Detach();
        events_.Cut();
        if (control_) {
            // Closing takes the control's window out of the parent and has it let go of us.
            control_->Close(OLECLOSE_NOSAVE);
            control_->SetClientSite(nullptr);
        }
    }

    void Resize(int width, int height) {
        const RECT area{0, 0, std::max(width, 0), std::max(height, 0)};
        site_->SetArea(area);
        kestrova::ComPtr<IOleInPlaceObject> in_place;
        if (SUCCEEDED(control_.As(&in_place))) in_place->SetObjectRects(&area, &area);
    }

    [[nodiscard]] HRESULT Navigate(const wchar_t* address) {
        if (address == nullptr) return E_INVALIDARG;
        VARIANT none;
        ::VariantInit(&none);
        return browser_->Navigate(kestrova::Bstr(address).get(), &none, &none, &none, &none);
    }

    void Flatten(int border_choice) {
        kestrova::ComPtr<IDispatch> loaded;
        kestrova::ComPtr<IHTMLDocument2> document;
        kestrova::ComPtr<IHTMLElement> body;
        if (FAILED(browser_->get_Document(&loaded)) || !loaded || FAILED(loaded.As(&document)) ||
            FAILED(document->get_body(&body)) || !body) {
            return;
        }
        // An empty value drops our inline border, and the page's own style shows again.
        if (const auto style = kestrova::StyleOf(body.Get())) {
            style->put_border(kestrova::Bstr(border_choice == 0 ? L"0" : L"").get());
        }
        kestrova::ComPtr<IHTMLBodyElement> body_element;
        if (SUCCEEDED(body.As(&body_element)))
            body_element->put_scroll(kestrova::Bstr(L"no").get());
        kestrova::HideDocumentOverflow(document.Get());
    }

  private:
    KestrovaBanner(HWND parent, const Events& events) {
        site_.Attach(new kestrova::BannerSite(parent, events, kestrova::ClientArea(parent)));
    }

    // The control made, put in place over the parent's client area, quiet about script
    // errors, and telling the site of its loads.
    HRESULT Embed(HWND parent) {
        HRESULT result = ::CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_PPV_ARGS(&control_));
        if (FAILED(result)) return result;
        IOleClientSite* const client_site = site_.Get();
        result = control_->SetClientSite(client_site);
        if (SUCCEEDED(result)) result = ::OleSetContainedObject(control_.Get(), TRUE);
        if (SUCCEEDED(result)) {
            result = control_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, client_site, 0, parent,
                                      &site_->area());
        }
        if (SUCCEEDED(result)) result = control_.As(&browser_);
        if (SUCCEEDED(result)) result = browser_->put_Silent(VARIANT_TRUE);
        if (SUCCEEDED(result)) {
            result = events_.Connect(control_.Get(), static_cast<IDispatch*>(site_.Get()));
        }
        if (FAILED(result)) return result;
        kestrova::ComPtr<IUnknown> identity;
        result = control_.As(&identity);
        if (SUCCEEDED(result)) site_->WatchTopFrame(identity.Get());
        return result;
    }

    // Declared first, so that OLE is left only after every pointer below is let go.
    kestrova::OleApartment apartment_;
    kestrova::ComPtr<kestrova::BannerSite> site_;
    kestrova::ComPtr<IOleObject> control_;
    kestrova::ComPtr<IWebBrowser2> browser_;
    kestrova::EventLink events_;
};

extern "C" {

KestrovaBanner* kestrova_banner_create(HWND parent, KestrovaBannerEvent download_complete,
                                       KestrovaBannerEvent right_press, void* context) {
    if (parent == nullptr || !::IsWindow(parent)) return nullptr;
    try {
        return KestrovaBanner::Create(parent, {download_complete, right_press, context}).release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void kestrova_banner_resize(KestrovaBanner* banner, int width, int height) {
    if (banner != nullptr) banner->Resize(width, height);
}

int kestrova_banner_navigate(KestrovaBanner* banner, const wchar_t* address) {
    if (banner == nullptr) return E_INVALIDARG;
    return static_cast<int>(banner->Navigate(address));
}

void kestrova_banner_flatten(KestrovaBanner* banner, int border_choice) {
    if (banner != nullptr) banner->Flatten(border_choice);
}

void kestrova_banner_destroy(KestrovaBanner* banner) { delete banner; }

int kestrova_banner_home_page(wchar_t* out, int capacity) {
    if (out == nullptr || capacity <= 0) return 0;
    try {
        const std::wstring module = kestrova::ModulePath();
        if (module.empty()) return 0;
        const std::wstring address = L"res://" + module + L"/banner.html";
        if (address.size() >= static_cast<std::size_t>(capacity)) return 0;
        std::copy(address.begin(), address.end(), out);
        out[address.size()] = L'\0';
        return static_cast<int>(address.size());
    } catch (const std::bad_alloc&) {
        return 0;
    }
}
}
