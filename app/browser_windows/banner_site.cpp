/*
 * Hosts an in-place browser control inside a parent window and turns two of its callbacks into
 * plain function calls. The control asks QueryInterface for the container roles it needs, gets its
 * window and rectangle from GetWindowContext, then reports through ShowContextMenu and Invoke,
 * which both go through Raise. Most other methods return a fixed answer that declines or merely
 * acknowledges the request. The reference count governs lifetime, while Detach separately cuts the
 * link to the window, so the object can outlive its owner.
 */
#include "app/browser_windows/banner_site.h"

#include <exdispid.h>
#include <wrl/client.h>

namespace kestrova {

using Microsoft::WRL::ComPtr;

BannerSite::BannerSite(HWND parent, const Events& events, const RECT& area)
    : parent_(parent), events_(events), area_(area) {}

// Clearing the callbacks makes Raise do nothing, and clearing the frame pointer makes IsTopFrame
// answer false. It releases no reference: the caller still has to give up its own.
void BannerSite::Detach() {
    events_ = {};
    top_frame_ = nullptr;
}

// Both arguments are copies taken before the call, so a handler that leads to Detach does not
// disturb the call in progress.
void BannerSite::Raise(KestrovaBannerEvent event, void* context) {
    if (event != nullptr) event(context);
}

// --- IUnknown

HRESULT BannerSite::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    // Several bases derive from IUnknown, so each cast picks one of them. IUnknown must yield the
    // same pointer at every request, since COM compares objects by it; IOleWindow is likewise
    // reachable through two bases and is given through the in-place site.
    if (iid == IID_IUnknown || iid == IID_IOleClientSite) {
        *object = static_cast<IOleClientSite*>(this);
    } else if (iid == IID_IOleWindow || iid == IID_IOleInPlaceSite) {
        *object = static_cast<IOleInPlaceSite*>(this);
    } else if (iid == IID_IOleInPlaceUIWindow || iid == IID_IOleInPlaceFrame) {
        *object = static_cast<IOleInPlaceFrame*>(this);
    } else if (iid == IID_IDocHostUIHandler) {
        *object = static_cast<IDocHostUIHandler*>(this);
    } else if (iid == IID_IDispatch || iid == DIID_DWebBrowserEvents2) {
        *object = static_cast<IDispatch*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The reference belongs to the caller, who must release it; a refused interface returns
    // earlier and adds none.
    AddRef();
    return S_OK;
}

ULONG BannerSite::AddRef() { return ++references_; }

ULONG BannerSite::Release() {
    // The count is copied first because the member no longer exists after the delete.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
}

// --- IOleClientSite: an object that is never saved, in no document of its own.

HRESULT BannerSite::SaveObject() { return E_NOTIMPL; }

HRESULT BannerSite::GetMoniker(DWORD, DWORD, IMoniker** moniker) {
    // The out pointer is nulled even on failure, so a caller that ignores the result finds no
    // stale pointer. The other declined getters below do the same.
    if (moniker != nullptr) *moniker = nullptr;
    return E_NOTIMPL;
}

HRESULT BannerSite::GetContainer(IOleContainer** container) {
    if (container != nullptr) *container = nullptr;
    return E_NOINTERFACE;
}

HRESULT BannerSite::ShowObject() { return S_OK; }

HRESULT BannerSite::OnShowWindow(WINBOOL) { return S_OK; }

HRESULT BannerSite::RequestNewObjectLayout() { return E_NOTIMPL; }

// --- IOleWindow

HRESULT BannerSite::GetWindow(HWND* window) {
    if (window == nullptr) return E_POINTER;
    *window = parent_;
    return S_OK;
}

HRESULT BannerSite::ContextSensitiveHelp(WINBOOL) { return E_NOTIMPL; }

// --- IOleInPlaceSite: the control runs in place, over `area_` of the parent.

HRESULT BannerSite::CanInPlaceActivate() { return S_OK; }

HRESULT BannerSite::OnInPlaceActivate() { return S_OK; }

HRESULT BannerSite::OnUIActivate() { return S_OK; }

// Gives the control its frame, window and rectangles at activation. A null document window tells
// it that the frame and the document window are the same. Position and clip are both the current
// area, so a later SetArea shows up here only when the control asks again.
HRESULT BannerSite::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                     LPRECT position, LPRECT clip, LPOLEINPLACEFRAMEINFO info) {
    if (frame == nullptr || document == nullptr || position == nullptr || clip == nullptr ||
        info == nullptr) {
        return E_POINTER;
    }
    *frame = static_cast<IOleInPlaceFrame*>(this);
    // The frame is this object, handed out as a counted pointer that the control releases.
    AddRef();
    *document = nullptr;
    *position = area_;
    *clip = area_;
    info->fMDIApp = FALSE;
    info->hwndFrame = parent_;
    // No accelerator table is offered, so the handle is null and the entry count zero.
    info->haccel = nullptr;
    info->cAccelEntries = 0;
    return S_OK;
}

HRESULT BannerSite::Scroll(SIZE) { return E_NOTIMPL; }

HRESULT BannerSite::OnUIDeactivate(WINBOOL) { return S_OK; }

HRESULT BannerSite::OnInPlaceDeactivate() { return S_OK; }

HRESULT BannerSite::DiscardUndoState() { return S_OK; }

HRESULT BannerSite::DeactivateAndUndo() { return S_OK; }

// The strip decides the control's size, not the page.
HRESULT BannerSite::OnPosRectChange(LPCRECT) { return S_OK; }

// --- IOleInPlaceUIWindow and IOleInPlaceFrame

HRESULT BannerSite::GetBorder(LPRECT) { return INPLACE_E_NOTOOLSPACE; }

HRESULT BannerSite::RequestBorderSpace(LPCBORDERWIDTHS) { return INPLACE_E_NOTOOLSPACE; }

HRESULT BannerSite::SetBorderSpace(LPCBORDERWIDTHS) { return OLE_E_INVALIDRECT; }

HRESULT BannerSite::SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) { return S_OK; }

HRESULT BannerSite::InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) { return E_NOTIMPL; }

HRESULT BannerSite::SetMenu(HMENU, HOLEMENU, HWND) { return S_OK; }

HRESULT BannerSite::RemoveMenus(HMENU) { return E_NOTIMPL; }

HRESULT BannerSite::SetStatusText(LPCOLESTR) { return S_OK; }

HRESULT BannerSite::EnableModeless(WINBOOL) { return S_OK; }

// S_FALSE says the keystroke was not used here, leaving it for normal handling.
HRESULT BannerSite::TranslateAccelerator(LPMSG, WORD) { return S_FALSE; }

// --- IDocHostUIHandler: a strip, not a browser: no menus, borders or scroll bars of its own.

HRESULT BannerSite::ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) {
    // The window answers a right press itself; S_OK keeps the page's own menu away.
    const ComPtr<BannerSite> keep(this);
    // The handler may drop the banner's reference, so the local one keeps this object valid until
    // the return.
    Raise(events_.right_press, events_.context);
    return S_OK;
}

HRESULT BannerSite::GetHostInfo(DOCHOSTUIINFO* info) {
    if (info == nullptr) return E_POINTER;
    // The flags turn off the page's 3-D border and its scroll bars; double clicks keep their
    // default behaviour.
    info->dwFlags = DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_SCROLL_NO;
    info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
    return S_OK;
}

HRESULT BannerSite::ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*,
                           IOleInPlaceUIWindow*) {
    return S_OK;
}

HRESULT BannerSite::HideUI() { return S_OK; }

HRESULT BannerSite::UpdateUI() { return S_OK; }

HRESULT BannerSite::OnDocWindowActivate(WINBOOL) { return S_OK; }

HRESULT BannerSite::OnFrameWindowActivate(WINBOOL) { return S_OK; }

HRESULT BannerSite::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, WINBOOL) { return S_OK; }

HRESULT BannerSite::TranslateAccelerator(LPMSG, const GUID*, DWORD) { return S_FALSE; }

HRESULT BannerSite::GetOptionKeyPath(LPOLESTR* key, DWORD) {
    if (key != nullptr) *key = nullptr;
    return S_FALSE;
}

HRESULT BannerSite::GetDropTarget(IDropTarget*, IDropTarget** replacement) {
    if (replacement != nullptr) *replacement = nullptr;
    return E_NOTIMPL;
}

HRESULT BannerSite::GetExternal(IDispatch** external) {
    // With no object supplied, page script finds nothing of the host's behind window.external.
    if (external != nullptr) *external = nullptr;
    return S_FALSE;
}

HRESULT BannerSite::TranslateUrl(DWORD, LPWSTR, LPWSTR* translated) {
    // S_FALSE with a null result means the address is used unchanged.
    if (translated != nullptr) *translated = nullptr;
    return S_FALSE;
}

HRESULT BannerSite::FilterDataObject(IDataObject*, IDataObject** replacement) {
    if (replacement != nullptr) *replacement = nullptr;
    return S_FALSE;
}

// --- IDispatch: the control's events, of which the banner wants one.

HRESULT BannerSite::GetTypeInfoCount(UINT* count) {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT BannerSite::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (info != nullptr) *info = nullptr;
    return E_NOTIMPL;
}

HRESULT BannerSite::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

// Receives every event of the control but acts on one; the rest get S_OK, as do calls with too few
// arguments. With two arguments, rgvarg[0] holds the URL and rgvarg[1] the frame's dispatch
// pointer.
HRESULT BannerSite::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* parameters, VARIANT*,
                           EXCEPINFO*, UINT*) {
    // DocumentComplete(pDisp, URL): the arguments come last first, so the frame is the second.
    if (id != DISPID_DOCUMENTCOMPLETE || parameters == nullptr || parameters->cArgs < 2) {
        return S_OK;
    }
    // The window may destroy the banner from its handler; this object outlives the call.
    const ComPtr<BannerSite> keep(this);
    if (IsTopFrame(parameters->rgvarg[1])) Raise(events_.download_complete, events_.context);
    return S_OK;
}

// Tells the whole page's completion from that of an inner frame. The watched pointer must itself
// be the browser's IUnknown as QueryInterface returns it: another interface pointer of the same
// object could differ and never match. It holds no reference.
bool BannerSite::IsTopFrame(const VARIANT& frame) const {
    if (top_frame_ == nullptr || frame.vt != VT_DISPATCH || frame.pdispVal == nullptr) {
        return false;
    }
    // COM's identity of an object is its IUnknown.
    ComPtr<IUnknown> identity;
    // An object that will not give its identity counts as not the top frame. The reference gained
    // here is released when the ComPtr goes out of scope.
    if (FAILED(frame.pdispVal->QueryInterface(IID_PPV_ARGS(&identity)))) return false;
    return identity.Get() == top_frame_;
}

}  // namespace kestrova
