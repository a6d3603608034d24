/*
 * Wraps the system's accessible object for a window's client area and adds one child after the
 * system's own. AccessibleClientResult makes the wrapper and turns it into the message's result;
 * from then on its clients keep it alive by reference count. Queries about the added child are
 * answered here from DrawnTextBoard, and those about other children go to the wrapped object. The
 * added child's id is worked out anew from the system's child count, by the same rule for queries
 * and for CountChildId, so announcements and queries agree on it.
 */
#include "AccessibleClient.h"

#include "DrawnText.h"

#include <oleacc.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <string>
#include <vector>

namespace {

// IAccessible's interface id, kept here. mingw-w64's liboleacc.a, linked for oleacc's functions,
// defines IID_IAccessible too, but as an import stub: its address is that of a few bytes of code,
// which were taken for the id, and under Wine a QueryInterface with it failed with E_NOINTERFACE.
constexpr IID AccessibleId = {
    0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// The system's object for the client area of `window`, or null.
IAccessible *StandardClient(HWND window) {
    void *object = nullptr;
    if (FAILED(CreateStdAccessibleObject(window, OBJID_CLIENT, AccessibleId, &object)))
        return nullptr;
    return static_cast<IAccessible *>(object);
}

// The system's own children and then the count.
LONG CountIdAmong(IAccessible &standard) {
    // Child ids run from 1, so three system children give 4 and none gives 1. A failure gives 0,
    // which is CHILDID_SELF and so can never be the count's id.
    LONG children = 0;
    if (FAILED(standard.get_accChildCount(&children)))
        return 0;
    return children + 1;
}

VARIANT ChildVariant(LONG id) {
    VARIANT child;
    VariantInit(&child);
    child.vt = VT_I4;
    child.lVal = id;
    return child;
}

// A text for a client, as the system's code page reads the bytes drawn; null for none.
BSTR TextFor(const std::string &text) {
    if (text.empty())
        return nullptr;
    // The first conversion only measures, the second fills. The length is passed explicitly, so no
    // terminator is counted: "42" gives 2, and SysAllocStringLen adds the terminator itself.
    const int length =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    BSTR result = SysAllocStringLen(nullptr, static_cast<UINT>(length));
    if (result != nullptr)
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), result, length);
    return result;
}

// The client area's object: answers for the count and hands everything else to the system's
// object. Made for each request and alive while any client holds it; its calls come on the
// window's thread, through COM, however many clients there are. Its children are enumerated, as
// the system's objects' are, through IEnumVARIANT, with a cursor of its own.
class AccessibleClient final : public IAccessible, public IEnumVARIANT, public IOleWindow {
public:
    // Takes over the reference to `standard`.
    AccessibleClient(HWND window, IAccessible *standard, ULONG position = 0)
        : window_(window), standard_(standard), position_(position) {}
    // Gives back the reference the constructor took over; each wrapper, clones included, holds one
    // of its own.
    ~AccessibleClient() { standard_->Release(); }
    AccessibleClient(const AccessibleClient &) = delete;
    AccessibleClient &operator=(const AccessibleClient &) = delete;

    // IUnknown.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **object) override {
        if (object == nullptr)
            return E_POINTER;
        // IUnknown can be reached through all three bases, and COM tells objects apart by that
        // pointer, so each request for it must give the same one, the IAccessible base's.
        if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IDispatch) ||
            IsEqualIID(id, AccessibleId)) {
            *object = static_cast<IAccessible *>(this);
        } else if (IsEqualIID(id, IID_IEnumVARIANT)) {
            *object = static_cast<IEnumVARIANT *>(this);
        } else if (IsEqualIID(id, IID_IOleWindow)) {
            *object = static_cast<IOleWindow *>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        // Relaxed order is enough: whoever adds a reference already holds one, so the object
        // cannot go away meanwhile.
        return references_.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        // The ordering lets the last holder see the others' work before deleting. The result is
        // kept in a local because no member may be touched after the delete.
        const ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }

    // IDispatch: clients call IAccessible directly; there is no type information to give.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *count) override {
        if (count == nullptr)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo **info) override {
        if (info != nullptr)
            *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS *, VARIANT *,
                                     EXCEPINFO *, UINT *) override {
        return E_NOTIMPL;
    }

    // IEnumVARIANT: the children, from the cursor on.
    HRESULT STDMETHODCALLTYPE Next(ULONG wanted, VARIANT *items, ULONG *fetched) override {
        // `fetched` may be null only for a single item, where the return value alone tells whether
        // it came.
        if (items == nullptr || (wanted > 1 && fetched == nullptr))
            return E_POINTER;
        // The list is rebuilt on each call, and the cursor is an index into it. With three buttons
        // and the cursor at 2, asking for five gives the third button and the count, moves the
        // cursor to 4 and returns S_FALSE.
        std::vector<VARIANT> children = Children();
        ULONG given = 0;
        for (; given < wanted && position_ < children.size(); ++given, ++position_) {
            items[given] = children[position_];
            VariantInit(&children[position_]); // handed over with its reference
        }
        // Drops the references of the children not given; those given were emptied above.
        for (VARIANT &child : children)
            VariantClear(&child);
        if (fetched != nullptr)
            *fetched = given;
        return given == wanted ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        LONG children = 0;
        get_accChildCount(&children);
        const ULONG end = static_cast<ULONG>(children);
        // Comparing with the room left avoids position_ + count, which could wrap, and the min
        // covers a cursor beyond a list that has shrunk. With four children and the cursor at 3,
        // Skip(2) finds room for 1, stops at 4 and returns S_FALSE.
        const bool all = count <= end - std::min(position_, end);
        position_ = all ? position_ + count : end;
        return all ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        position_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT **copy) override {
        if (copy == nullptr)
            return E_POINTER;
        // The clone's constructor takes over a reference, so one is added for it first and given
        // back if the allocation fails.
        standard_->AddRef();
        auto *clone = new (std::nothrow) AccessibleClient(window_, standard_, position_);
        if (clone == nullptr) {
            standard_->Release();
            *copy = nullptr;
            return E_OUTOFMEMORY;
        }
        *copy = static_cast<IEnumVARIANT *>(clone);
        return S_OK;
    }

    // IOleWindow: the window the object belongs to, as the system's objects tell it.
    HRESULT STDMETHODCALLTYPE GetWindow(HWND *window) override {
        if (window == nullptr)
            return E_POINTER;
        *window = window_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    // IAccessible.
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch **parent) override {
        return standard_->get_accParent(parent);
    }
    HRESULT STDMETHODCALLTYPE get_accChildCount(LONG *count) override {
        if (count == nullptr)
            return E_POINTER;
        // The count comes last, so its id is also the number of children.
        const LONG id = CountIdAmong(*standard_);
        if (id == 0)
            return E_FAIL;
        *count = id;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch **object) override {
        if (IsCount(child)) {
            if (object == nullptr)
                return E_POINTER;
            *object = nullptr;
            return S_FALSE; // an element of this object, with no object of its own
        }
        return standard_->get_accChild(child, object);
    }
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR *name) override {
        if (IsCount(child))
            return CountText(name);
        return standard_->get_accName(child, name);
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR *value) override {
        if (IsCount(child))
            return CountText(value);
        return standard_->get_accValue(child, value);
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR *description) override {
        if (IsCount(child))
            return NoText(description);
        return standard_->get_accDescription(child, description);
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT *role) override {
        if (!IsCount(child))
            return standard_->get_accRole(child, role);
        if (role == nullptr)
            return E_POINTER;
        *role = ChildVariant(ROLE_SYSTEM_STATUSBAR);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT *state) override {
        if (!IsCount(child))
            return standard_->get_accState(child, state);
        if (state == nullptr)
            return E_POINTER;
        *state = ChildVariant(STATE_SYSTEM_READONLY);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR *help) override {
        if (IsCount(child))
            return NoText(help);
        return standard_->get_accHelp(child, help);
    }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR *file, VARIANT child, LONG *topic) override {
        if (!IsCount(child))
            return standard_->get_accHelpTopic(file, child, topic);
        if (topic != nullptr)
            *topic = 0;
        return NoText(file);
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR *shortcut) override {
        if (IsCount(child))
            return NoText(shortcut);
        return standard_->get_accKeyboardShortcut(child, shortcut);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT *focus) override {
        return standard_->get_accFocus(focus);
    }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT *selection) override {
        return standard_->get_accSelection(selection);
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR *action) override {
        if (IsCount(child))
            return NoText(action);
        return standard_->get_accDefaultAction(child, action);
    }
    HRESULT STDMETHODCALLTYPE accSelect(LONG flags, VARIANT child) override {
        // The count can be neither selected nor focused; accDoDefaultAction refuses it the same
        // way.
        if (IsCount(child))
            return DISP_E_MEMBERNOTFOUND;
        return standard_->accSelect(flags, child);
    }
    HRESULT STDMETHODCALLTYPE accLocation(LONG *left, LONG *top, LONG *width, LONG *height,
                                          VARIANT child) override {
        if (!IsCount(child))
            return standard_->accLocation(left, top, width, height, child);
        if (left == nullptr || top == nullptr || width == nullptr || height == nullptr)
            return E_POINTER;
        *left = *top = *width = *height = 0;
        // All four results are zeroed by now, so a client that ignores S_FALSE reads an empty box.
        RECT place{};
        if (!CountPlace(place))
            return S_FALSE;
        *left = place.left;
        *top = place.top;
        *width = place.right - place.left;
        *height = place.bottom - place.top;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accNavigate(LONG direction, VARIANT start, VARIANT *end) override {
        if (end == nullptr)
            return E_POINTER;
        // With three buttons the count is 4: the client's last child, or the next after 3, is then
        // 4, and the previous from 4 is button 3.
        const LONG countId = CountIdAmong(*standard_);
        const bool fromSelf = start.vt == VT_I4 && start.lVal == CHILDID_SELF;
        const bool fromCount = countId != 0 && start.vt == VT_I4 && start.lVal == countId;
        // With no system children, countId - 1 would be 0, which is CHILDID_SELF; the test for
        // more than 1 keeps the client itself from passing for a last button.
        const bool fromLastButton = countId > 1 && start.vt == VT_I4 && start.lVal == countId - 1;
        if ((fromSelf && direction == NAVDIR_LASTCHILD) ||
            (fromLastButton && direction == NAVDIR_NEXT)) {
            *end = ChildVariant(countId);
            return S_OK;
        }
        if (fromCount && direction == NAVDIR_PREVIOUS && countId > 1) {
            VARIANT previous = ChildVariant(countId - 1);
            IDispatch *object = nullptr;
            // The reference that comes with the object passes to the client in the variant. A
            // child without an object is given by its id instead.
            if (standard_->get_accChild(previous, &object) == S_OK && object != nullptr) {
                VariantInit(end);
                end->vt = VT_DISPATCH;
                end->pdispVal = object;
                return S_OK;
            }
            *end = previous;
            return S_OK;
        }
        // Other moves from the count end here, since its id lies beyond the system's own children.
        if (fromCount) {
            VariantInit(end);
            return S_FALSE;
        }
        return standard_->accNavigate(direction, start, end);
    }
    HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT *child) override {
        if (child == nullptr)
            return E_POINTER;
        RECT place{};
        const POINT point{x, y};
        // The count is tried first because the system's object does not know of it. PtInRect
        // leaves out the right and bottom edges: a number at screen x 10, 8 wide, is hit from 10
        // to 17.
        if (CountPlace(place) && PtInRect(&place, point)) {
            const LONG countId = CountIdAmong(*standard_);
            if (countId != 0) {
                *child = ChildVariant(countId);
                return S_OK;
            }
        }
        return standard_->accHitTest(x, y, child);
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
        if (IsCount(child))
            return DISP_E_MEMBERNOTFOUND;
        return standard_->accDoDefaultAction(child);
    }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

private:
    // The system's object's children, as it enumerates them, and then the count.
    std::vector<VARIANT> Children() const {
        std::vector<VARIANT> children;
        // When the system's children cannot be counted the list stays empty, without even the
        // count, whose id is unknown then.
        const LONG countId = CountIdAmong(*standard_);
        if (countId == 0)
            return children;
        const auto systemChildren = static_cast<std::size_t>(countId - 1);
        IEnumVARIANT *enumeration = nullptr;
        if (SUCCEEDED(standard_->QueryInterface(IID_IEnumVARIANT,
                                                reinterpret_cast<void **>(&enumeration)))) {
            // The wrapped object is the same on each call, so its cursor may stand where an
            // earlier pass left it.
            enumeration->Reset();
            VARIANT child;
            ULONG got = 0;
            // The limit keeps the list to the children counted, even if the enumeration has more.
            // References in the variants are the caller's to clear, as Next does.
            while (children.size() < systemChildren && enumeration->Next(1, &child, &got) == S_OK &&
                   got == 1)
                children.push_back(child);
            enumeration->Release();
        } else {
            for (LONG id = 1; id < countId; ++id) {
                VARIANT child = ChildVariant(id);
                IDispatch *object = nullptr;
                if (standard_->get_accChild(child, &object) == S_OK && object != nullptr) {
                    child.vt = VT_DISPATCH;
                    child.pdispVal = object;
                }
                children.push_back(child);
            }
        }
        children.push_back(ChildVariant(countId));
        return children;
    }

    // CHILDID_SELF is ruled out because it equals the 0 of a failed count, which would make the
    // client area itself pass for the count.
    bool IsCount(const VARIANT &child) const {
        return child.vt == VT_I4 && child.lVal != CHILDID_SELF &&
               child.lVal == CountIdAmong(*standard_);
    }

    // The number drawn last, or no text before any.
    static HRESULT CountText(BSTR *text) {
        if (text == nullptr)
            return E_POINTER;
        *text = TextFor(DrawnTextBoard::Shared().Last().text);
        return *text != nullptr ? S_OK : S_FALSE;
    }

    // For texts the count does not have: a null string and S_FALSE, so the client has nothing to
    // free.
    static HRESULT NoText(BSTR *text) {
        if (text == nullptr)
            return E_POINTER;
        *text = nullptr;
        return S_FALSE;
    }

    // Where the number drawn last is, on the screen; false before any.
    bool CountPlace(RECT &place) const {
        const DrawnTextView view = DrawnTextBoard::Shared().Last();
        if (view.text.empty())
            return false;
        // Only the corner is converted to screen coordinates; the size is added after. With the
        // client area's origin at (200, 300), a number at (10, 10) sized 8 by 16 spans (210, 310)
        // to (218, 326).
        POINT corner{view.x, view.y};
        if (!ClientToScreen(window_, &corner))
            return false;
        place = {corner.x, corner.y, corner.x + view.width, corner.y + view.height};
        return true;
    }

    HWND window_;
    IAccessible *const standard_;
    // Starts at 1 for the creator, who must release that reference or hand it out, as Clone does.
    std::atomic<ULONG> references_{1};
    ULONG position_; // the enumeration's cursor
};

} // namespace

LRESULT AccessibleClientResult(HWND window, WPARAM wParam) {
    IAccessible *standard = StandardClient(window);
    if (standard == nullptr)
        return 0;
    auto *client = new (std::nothrow) AccessibleClient(window, standard);
    // Without a wrapper no destructor will release the system's object, so it is done here.
    if (client == nullptr) {
        standard->Release();
        return 0;
    }
    const LRESULT result =
        LresultFromObject(AccessibleId, wParam, static_cast<IAccessible *>(client));
    // LresultFromObject keeps a reference of its own when it succeeds. If it failed, this release
    // deletes the wrapper and lets go of the system's object.
    client->Release();
    // A failed HRESULT is negative here, and becomes the 0 that stands for no answer.
    return result < 0 ? 0 : result;
}

// Makes a system object only to count its children. Its id must follow the wrapper's rule, or an
// announced change would name a child that queries do not take for the count.
LONG CountChildId(HWND window) {
    IAccessible *standard = StandardClient(window);
    if (standard == nullptr)
        return 0;
    const LONG id = CountIdAmong(*standard);
    standard->Release();
    return id;
}
